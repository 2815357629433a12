/* The diag console: the serial line (or the program's own terminal) on which
 * the diag menu and its commands talk to a service engineer, the line reader
 * every command asks with, and the recording of menu output that the menu's
 * key V replays. */
#ifndef VARDA_DIAG_CONSOLE_H
#define VARDA_DIAG_CONSOLE_H

#include <varda/errcode.h>

VARDA_BEGIN_DECLS

/* Where menu output is recorded while a page is shown. */
#define DIAG_RECORD_FILE "/dev/shm/diag.out"
/* The replay shows at most this many of the recording's last bytes. */
#define DIAG_REPLAY_MAX 38000u
/* Every buffer handed to diag_read_line holds at least this many bytes. */
#define DIAG_LINE_SIZE 250

VARDA_API extern const char *g_diag_io_devname; /* kept, not copied */
VARDA_API extern uint32_t g_diag_io_baudrate;   /* termios speed code */
VARDA_API extern int g_diag_io_fd;              /* output */
VARDA_API extern int g_diag_fd_in;              /* input */
VARDA_API extern int g_diag_record_fd;          /* -1 while nothing is recorded */

/* Takes effect at the next diag_init_io.  Speeds other than 9600, 38400 and
 * 115200 leave the speed unchanged; a null name leaves the device. */
VARDA_API void diag_config_io(const char *devname, uint32_t baud);
/* 0; -1 device path refused, 1 open failed, -2 settings not applied, -3
 * settings read back differently. */
VARDA_API int diag_init_io(void);
VARDA_API int diag_printf(const char *fmt, ...) VARDA_PRINTF(1, 2);
VARDA_API int diag_puts(const char *text);
VARDA_API int diag_getc(void);
VARDA_API int diag_tstc(void);
VARDA_API int diag_empty_input_fd(void);
VARDA_API int diag_get_out_fd(void);
/* buf holds at least DIAG_LINE_SIZE bytes whatever count says.  Returns the
 * bytes taken (with the line's terminator), -1 for Ctrl-C or bad arguments. */
VARDA_API int diag_read_line(const char *prompt, char *buf, int count);
VARDA_API int diag_start_output_recording(void);
VARDA_API int diag_stop_output_recording(void);
VARDA_API int diag_show_output_recording(void);

VARDA_END_DECLS

#endif
