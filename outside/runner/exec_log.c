/* Notes every command that the program on the board starts, one line each
 * in the order started, for the run launcher's closing report: the board's
 * own console shows none of them.  Preloaded by the launcher next to the
 * simulated board, with VARDA_EXEC_LOG naming the file.
 *
 * Only the program itself notes: the constructor takes the variable out of
 * its environment, so the commands it starts (which load this library too)
 * inherit none.  A command started after vfork notes from the child, which
 * shares our memory, so the writing is done with system calls alone and
 * the next definitions are looked up before any child exists. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))
#define MAX_ARGS 64

typedef int exec_fn(const char *, char *const[]);
typedef int exece_fn(const char *, char *const[], char *const[]);
typedef int system_fn(const char *);
typedef FILE *popen_fn(const char *, const char *);

static char g_log[256];
static exece_fn *g_execve, *g_execvpe;
static exec_fn *g_execv, *g_execvp;
static system_fn *g_system;
static popen_fn *g_popen;

__attribute__((constructor)) static void take_log_path(void)
{
    g_execve = (exece_fn *)dlsym(RTLD_NEXT, "execve");
    g_execvpe = (exece_fn *)dlsym(RTLD_NEXT, "execvpe");
    g_execv = (exec_fn *)dlsym(RTLD_NEXT, "execv");
    g_execvp = (exec_fn *)dlsym(RTLD_NEXT, "execvp");
    g_system = (system_fn *)dlsym(RTLD_NEXT, "system");
    g_popen = (popen_fn *)dlsym(RTLD_NEXT, "popen");
    const char *path = getenv("VARDA_EXEC_LOG");
    if (path == NULL)
        return;
    if (strlen(path) < sizeof g_log)
        memcpy(g_log, path, strlen(path) + 1);
    unsetenv("VARDA_EXEC_LOG");
}

static size_t append(char *line, size_t at, size_t cap, const char *text)
{
    for (; text != NULL && *text != '\0' && at + 1 < cap; ++text)
        line[at++] = *text;
    return at;
}

/* One line: the words, blank-separated (a line that does not fit is cut). */
static void note(const char *const words[], size_t count)
{
    if (g_log[0] == '\0')
        return;
    char line[4096];
    size_t at = 0;
    for (size_t i = 0; i < count && words[i] != NULL; ++i) {
        if (i > 0)
            at = append(line, at, sizeof line, " ");
        at = append(line, at, sizeof line, words[i]);
    }
    line[at++] = '\n';
    const long fd = syscall(SYS_openat, AT_FDCWD, g_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    (void)!syscall(SYS_write, fd, line, at);
    syscall(SYS_close, fd);
}

static void note_argv(char *const argv[])
{
    size_t count = 0;
    while (argv != NULL && argv[count] != NULL)
        ++count;
    note((const char *const *)argv, count);
}

static void note_line(const char *command)
{
    const char *words[] = {command};
    note(words, 1);
}

EXPORT int execve(const char *path, char *const argv[], char *const envp[])
{
    note_argv(argv);
    return g_execve(path, argv, envp);
}

EXPORT int execvpe(const char *file, char *const argv[], char *const envp[])
{
    note_argv(argv);
    return g_execvpe(file, argv, envp);
}

EXPORT int execv(const char *path, char *const argv[])
{
    note_argv(argv);
    return g_execv(path, argv);
}

EXPORT int execvp(const char *file, char *const argv[])
{
    note_argv(argv);
    return g_execvp(file, argv);
}

/* The list forms gather their words (up to the null that ends them) and go
 * on as their vector forms. */
static void gather(const char *first, va_list *ap, char *args[MAX_ARGS + 1])
{
    size_t n = 0;
    for (const char *w = first; w != NULL; w = va_arg(*ap, const char *))
        if (n < MAX_ARGS)
            args[n++] = (char *)w;
    args[n] = NULL;
}

EXPORT int execl(const char *path, const char *arg, ...)
{
    char *args[MAX_ARGS + 1];
    va_list ap;
    va_start(ap, arg);
    gather(arg, &ap, args);
    va_end(ap);
    return execv(path, args);
}

EXPORT int execlp(const char *file, const char *arg, ...)
{
    char *args[MAX_ARGS + 1];
    va_list ap;
    va_start(ap, arg);
    gather(arg, &ap, args);
    va_end(ap);
    return execvp(file, args);
}

EXPORT int execle(const char *path, const char *arg, ...)
{
    char *args[MAX_ARGS + 1];
    va_list ap;
    va_start(ap, arg);
    gather(arg, &ap, args);
    char *const *envp = va_arg(ap, char *const *);
    va_end(ap);
    return execve(path, args, envp);
}

/* The shell's command line, as given. */
EXPORT int system(const char *command)
{
    if (command != NULL)
        note_line(command);
    return g_system(command);
}

EXPORT FILE *popen(const char *command, const char *mode)
{
    note_line(command);
    return g_popen(command, mode);
}
