/* SHA-256 (FIPS 180-4), enough to check the corpus digests without a
   crypto library. */
#ifndef TARVEX_TEST_SHA256_H
#define TARVEX_TEST_SHA256_H

#include <stddef.h>
#include <stdint.h>

typedef struct sha256 {
    uint32_t state[8];
    uint64_t length;
    uint8_t block[64];
    size_t used;
} sha256;

void sha256_start(sha256* hash);
void sha256_add(sha256* hash, const void* data, size_t size);
/* Writes 64 lower-case hex digits and a NUL. */
void sha256_hex(sha256* hash, char hex[65]);

#endif
