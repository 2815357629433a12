/* Board settings kept across restarts and board hooks: the CPU-frequency
 * and debug-mode words in flash, the memory-isolation flag in the on-chip
 * SRAM, the power-up mark, the reset cause and the DDR size. */
#ifndef VARDA_BOARD_WORDS_H
#define VARDA_BOARD_WORDS_H

#include <varda/types.h>

VARDA_BEGIN_DECLS

typedef struct dc_cpu_freq_cfg {
    uint32_t flash_index;
    uint32_t flash_addr;
    int (*get_real_freq)(uint32_t *mhz);
} dc_cpu_freq_cfg;

typedef struct dc_debug_mode_cfg {
    uint32_t flash_index;
    uint32_t flash_addr;
} dc_debug_mode_cfg;

/* Values above 0xFFFF do not fit the word's low half and are refused. */
VARDA_API void dc_config_cpu_freq(const dc_cpu_freq_cfg *cfg);
VARDA_API int dc_set_cpu_freq(uint32_t mhz);
VARDA_API int dc_get_cpu_freq(uint32_t *mhz);
VARDA_API int dc_get_real_cpu_freq(uint32_t *mhz);

VARDA_API void dc_config_debug_mode(const dc_debug_mode_cfg *cfg);
VARDA_API int dc_set_debug_mode(uint32_t mode);
VARDA_API int dc_get_debug_mode(uint32_t *mode);

/* Before a successful init, set and get touch nothing (get gives 0). */
VARDA_API int dc_mem_isolate_init(uint64_t phys);
VARDA_API uint32_t dc_mem_isolate_set_flag(uint32_t value);
VARDA_API uint32_t dc_mem_isolate_get_flag(void);

VARDA_API void dc_register_get_power_up_mark_func(int (*fn)(uint32_t *mark));
VARDA_API int dc_get_power_up_mark(uint32_t *mark);

VARDA_API int dc_rc_set(uint32_t value);
VARDA_API uint32_t dc_rc_get(void);

VARDA_API uint64_t dc_get_ddr_size(void);

VARDA_END_DECLS

#endif
