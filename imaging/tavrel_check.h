// The checks that a PNG carries: each chunk's CRC-32 (the polynomial
// 0x04C11DB7, bits reflected, as zlib's crc32) and the zlib stream's
// Adler-32 of the rows.  Both are continued from a value as zlib's are
// (crc32(0, ...) and adler32(1, ...) begin one), and give zlib's values.
//
// Where the processor has them (x86-64: PCLMULQDQ for the CRC, SSSE3 for
// Adler-32), asked once, at the first call, they go 16 or 32 bytes at a
// time; elsewhere, and in a build for the portable loops alone, the CRC
// takes 16 bytes a step from sixteen tables, and Adler-32 16 bytes a step.
#ifndef GOULD2PPM_IMAGING_TAVREL_CHECK_H
#define GOULD2PPM_IMAGING_TAVREL_CHECK_H

#include <cstddef>
#include <cstdint>

uint32_t tavrel_crc32(uint32_t crc, const unsigned char* bytes, size_t n);
uint32_t tavrel_adler32(uint32_t adler, const unsigned char* bytes, size_t n);

// The portable loops alone, whatever the processor has: the twins that
// the fast forms are tested against.
uint32_t tavrel_crc32_portable(uint32_t crc, const unsigned char* bytes, size_t n);
uint32_t tavrel_adler32_portable(uint32_t adler, const unsigned char* bytes, size_t n);

// True when the calls above take the processor's own instructions.
bool tavrel_check_simd();

#endif
