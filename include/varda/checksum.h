/* CRC-32, SHA-256 with a caller-held context, PBKDF2-HMAC-SHA-256, salts
 * and random bytes. */
#ifndef VARDA_CHECKSUM_H
#define VARDA_CHECKSUM_H

#include <varda/types.h>

VARDA_BEGIN_DECLS

/* Reflected CRC-32 (polynomial 0xEDB88320), seed and result inverted: crc 0
 * gives the common CRC-32, and a result passed back as crc continues it.
 * buf may be null only with len 0. */
VARDA_API uint32_t dc_crc32(uint32_t crc, const void *buf, uint32_t len);

#define DC_SHA256_DIGEST_LEN 32
#define DC_SHA256_FINALISED 0x01
#define DC_SHA256_ERROR 0x02

/* Allocated by the caller; Begin, any number of Hash calls, End. */
typedef struct dc_sha256_ctx {
    uint32_t h[8];        /* working hash words */
    uint32_t bits_lo;     /* message length in bits, low word */
    uint32_t bits_hi;     /* and high word */
    uint8_t block[64];    /* input not yet compressed */
    uint32_t fill;        /* bytes waiting in block (0..63) */
    uint32_t digest_len;  /* 32 */
    uint8_t flags;        /* DC_SHA256_FINALISED, DC_SHA256_ERROR */
} dc_sha256_ctx;

VARDA_API void dc_Sha256Begin(dc_sha256_ctx *ctx);
/* Ignored for null data or ctx, len 0, or a finalised or failed context. */
VARDA_API void dc_Sha256Hash(const void *data, uint32_t len, dc_sha256_ctx *ctx);
/* Writes the 32-byte digest to out (null out: finalises only). With the
 * error flag set, or out_len below 32, it zeroes ctx and writes nothing. */
VARDA_API void dc_Sha256End(uint8_t *out, uint32_t out_len, dc_sha256_ctx *ctx);

/* PBKDF2 with HMAC-SHA-256; 0 iterations derive as 1. Returns 0, or -1 when
 * password, salt or out is null. */
VARDA_API int tevo_PBKDF2_SHA256(const uint8_t *password, uint32_t password_len,
                                 const uint8_t *salt, uint32_t salt_len, uint64_t iterations,
                                 uint8_t *out, uint32_t out_len);

/* A 16-byte salt whose last byte is 0. Returns 0, -1 for a null out, or
 * the result of get_random when it fails. */
VARDA_API int create_salt(uint8_t out[16]);

/* len bytes from the entropy source. Returns 0, or -1 for a null buf
 * ("param is NULL" on standard output) or an entropy source that cannot be
 * set up. */
VARDA_API int get_random(uint8_t *buf, int32_t len);

VARDA_END_DECLS

#endif
