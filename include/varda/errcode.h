/* Result codes of the library: (class << 20) | (driver << 16) | reason. */
#ifndef VARDA_ERRCODE_H
#define VARDA_ERRCODE_H

#include <varda/types.h>

VARDA_BEGIN_DECLS

typedef uint32_t dc_errcode;

#define DC_OK 0u
/* Only reason is masked (to 16 bits); drv must stay within 0-15 to keep clear of the class field.
   Example: DC_ERRCODE(DC_CLASS_EEPROM, 0, DC_REASON_BAD_PARAM) is 0x019 << 20 | 0x01 = 0x1900001. */
#define DC_ERRCODE(cls, drv, reason) \
    ((dc_errcode)((((uint32_t)(cls)) << 20) | (((uint32_t)(drv)) << 16) | ((uint32_t)(reason) & 0xFFFFu)))

/* Class numbers. */
#define DC_CLASS_OS        0x001u
/* Class numbers land in bits 20 and up, so DC_CLASS_FLASH_STAT 0x03E gives the base 0x3E00000 that
   flash statistics codes such as 0x3E00001 sit on. */
#define DC_CLASS_RTC       0x015u
#define DC_CLASS_I2C       0x016u
#define DC_CLASS_SPI       0x017u
#define DC_CLASS_TEMPSENSOR 0x018u
#define DC_CLASS_EEPROM    0x019u
#define DC_CLASS_VOLSENSOR 0x01Au
#define DC_CLASS_LOG       0x01Bu
#define DC_CLASS_FLASH     0x020u
#define DC_CLASS_CLOCK     0x021u
#define DC_CLASS_GPIO      0x024u
#define DC_CLASS_TIMER     0x026u
#define DC_CLASS_NAND      0x028u
#define DC_CLASS_FLASH_STAT 0x03Eu
#define DC_CLASS_FPGA      0x06Au

/* Class-layer reasons. */
#define DC_REASON_BAD_PARAM    0x01u
/* These fill the low 16 bits; a class may add reasons of its own in the same space. */
#define DC_REASON_SLOT_USED    0x02u
#define DC_REASON_SLOT_EMPTY   0x03u
#define DC_REASON_NO_OP        0x04u
#define DC_REASON_NO_MEM       0x05u
#define DC_REASON_CHECK_FAILED 0x06u
#define DC_REASON_OPEN         0x07u
#define DC_REASON_STEP         0x0Fu
#define DC_REASON_SEM_DOWN     0x29u
#define DC_REASON_SEM_UP       0x2Au
#define DC_REASON_TASK         0x5Au
#define DC_REASON_FLOCK        0x62u

/* The OS layer's own codes. */
#define DC_OS_BAD_ARG          0x100001u
/* Each equals DC_ERRCODE(DC_CLASS_OS, 0, reason), reusing class-layer reasons where one fits:
   DC_OS_FLOCK 0x100062 carries DC_REASON_FLOCK 0x62. */
#define DC_OS_NEED_JOINABLE    0x100004u
#define DC_OS_NO_MEM           0x100005u
#define DC_OS_DEVMEM_OPEN      0x100007u
#define DC_OS_UNLINK           0x100009u
#define DC_OS_TASK_SETUP       0x10000Fu
#define DC_OS_SEM              0x100029u
#define DC_OS_SEM_NOT_OWNER    0x10002Du
#define DC_OS_THREAD_CREATE    0x10005Au
#define DC_OS_SCHED_SET        0x10005Bu
#define DC_OS_SCHED_GET        0x10005Cu
#define DC_OS_TASK_CANCEL      0x100061u
#define DC_OS_FLOCK            0x100062u
#define DC_OS_VFORK            0x100064u
#define DC_OS_WAIT             0x100065u
#define DC_OS_MMAP             0x100066u
#define DC_OS_MUNMAP           0x100067u
#define DC_OS_STRCOPY          0x10006Fu

VARDA_END_DECLS

#endif
