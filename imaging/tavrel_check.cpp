// CRC-32 and Adler-32: imaging/tavrel_check.h.
#include "imaging/tavrel_check.h"

#include <cstring>

#include "imaging/simd.h"

namespace {

const uint32_t crc_poly = 0xEDB88320u; // 0x04C11DB7, bits reflected

// The sixteen tables of the CRC, a byte at a time for table 0: table k
// holds the CRC of a byte followed by k zero bytes.
struct CrcTables {
    uint32_t t[16][256];
};

CrcTables make_tables()
{
    CrcTables tables;
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t c = b;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) != 0 ? crc_poly ^ (c >> 1) : c >> 1;
        }
        tables.t[0][b] = c;
    }
    for (uint32_t b = 0; b < 256; ++b) {
        for (int k = 1; k < 16; ++k) {
            const uint32_t before = tables.t[k - 1][b];
            tables.t[k][b] = tables.t[0][before & 0xFFu] ^ (before >> 8);
        }
    }
    return tables;
}

const CrcTables& crc_tables()
{
    static const CrcTables tables = make_tables();
    return tables;
}

uint32_t little32(const unsigned char* p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t word;
    memcpy(&word, p, 4);
    return word;
#else
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
#endif
}

// The register (the CRC before its final inversion) carried over bytes.
uint32_t crc_bytes(uint32_t reg, const unsigned char* p, size_t n)
{
    const CrcTables& tab = crc_tables();
    while (n != 0 && (reinterpret_cast<uintptr_t>(p) & 7u) != 0) {
        reg = tab.t[0][(reg ^ *p++) & 0xFFu] ^ (reg >> 8);
        --n;
    }
    while (n >= 16) {
        const uint32_t w0 = reg ^ little32(p);
        const uint32_t w1 = little32(p + 4);
        const uint32_t w2 = little32(p + 8);
        const uint32_t w3 = little32(p + 12);
        reg = tab.t[15][w0 & 0xFFu] ^ tab.t[14][(w0 >> 8) & 0xFFu] ^ tab.t[13][(w0 >> 16) & 0xFFu] ^
              tab.t[12][w0 >> 24] ^ tab.t[11][w1 & 0xFFu] ^ tab.t[10][(w1 >> 8) & 0xFFu] ^
              tab.t[9][(w1 >> 16) & 0xFFu] ^ tab.t[8][w1 >> 24] ^ tab.t[7][w2 & 0xFFu] ^
              tab.t[6][(w2 >> 8) & 0xFFu] ^ tab.t[5][(w2 >> 16) & 0xFFu] ^ tab.t[4][w2 >> 24] ^
              tab.t[3][w3 & 0xFFu] ^ tab.t[2][(w3 >> 8) & 0xFFu] ^ tab.t[1][(w3 >> 16) & 0xFFu] ^ tab.t[0][w3 >> 24];
        p += 16;
        n -= 16;
    }
    while (n != 0) {
        reg = tab.t[0][(reg ^ *p++) & 0xFFu] ^ (reg >> 8);
        --n;
    }
    return reg;
}

const uint32_t adler_base = 65521;
const size_t adler_most = 5552; // bytes whose sums cannot pass 2^32 - 1

uint32_t adler_portable(uint32_t adler, const unsigned char* p, size_t n)
{
    uint32_t a = adler & 0xFFFFu;
    uint32_t b = adler >> 16;
    while (n != 0) {
        size_t take = n < adler_most ? n : adler_most;
        n -= take;
        while (take >= 16) {
            // b takes a sixteen times, and each byte as many times as
            // the sums that follow it: two sums that do not wait on each
            // other.
            uint32_t sum = 0;
            uint32_t weighted = 0;
            for (uint32_t i = 0; i < 16; ++i) {
                sum += p[i];
                weighted += (16 - i) * p[i];
            }
            b += 16 * a + weighted;
            a += sum;
            p += 16;
            take -= 16;
        }
        while (take != 0) {
            a += *p++;
            b += a;
            --take;
        }
        a %= adler_base;
        b %= adler_base;
    }
    return b << 16 | a;
}

#if GOULD2PPM_X86_64

// x^k mod P, with the coefficient of x^m at bit 63 - m of the result: a
// constant of the fold, whose carry-less products with the reflected
// bytes stand one power of x high, which k - 1 in its place takes back.
uint64_t power_of_x(unsigned k)
{
    uint64_t v = 1; // x^0, bits in their natural order
    for (unsigned i = 0; i < k; ++i) {
        v <<= 1;
        if ((v & (uint64_t{1} << 32)) != 0) {
            v ^= 0x104C11DB7ull;
        }
    }
    uint64_t out = 0;
    for (unsigned m = 0; m < 32; ++m) {
        if ((v >> m & 1u) != 0) {
            out |= uint64_t{1} << (63 - m);
        }
    }
    return out;
}

struct FoldKeys {
    __m128i by512; // fold a block 64 bytes on
    __m128i by128; // fold a block 16 bytes on
};

FoldKeys make_keys()
{
    FoldKeys keys;
    // The low 64 bits of a block are its first bytes, the higher powers.
    keys.by512 = _mm_set_epi64x(static_cast<long long>(power_of_x(512 - 1)),
                                static_cast<long long>(power_of_x(512 + 64 - 1)));
    keys.by128 = _mm_set_epi64x(static_cast<long long>(power_of_x(128 - 1)),
                                static_cast<long long>(power_of_x(128 + 64 - 1)));
    return keys;
}

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i keys)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(x, keys, 0x00), _mm_clmulepi64_si128(x, keys, 0x11));
}

// The register carried over n >= 64 bytes: four blocks folded 64 bytes on
// at a time, then into one, whose 16 bytes leave the same remainder as
// all that came before them, then the rest by the tables.
__attribute__((target("pclmul,sse2"))) uint32_t crc_fold(uint32_t reg, const unsigned char* p, size_t n)
{
    static const FoldKeys keys = make_keys();
    __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    x0 = _mm_xor_si128(x0, _mm_cvtsi32_si128(static_cast<int>(reg)));
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(fold(x0, keys.by512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        x1 = _mm_xor_si128(fold(x1, keys.by512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        x2 = _mm_xor_si128(fold(x2, keys.by512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
        x3 = _mm_xor_si128(fold(x3, keys.by512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
        p += 64;
        n -= 64;
    }
    __m128i x = _mm_xor_si128(fold(x0, keys.by128), x1);
    x = _mm_xor_si128(fold(x, keys.by128), x2);
    x = _mm_xor_si128(fold(x, keys.by128), x3);
    while (n >= 16) {
        x = _mm_xor_si128(fold(x, keys.by128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        p += 16;
        n -= 16;
    }
    unsigned char last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return crc_bytes(crc_bytes(0, last, 16), p, n);
}

// 32 bytes a step: the sum of the bytes, and of each weighted by how many
// of the step's sums it enters (32 down to 1), with 32 times the sum
// before the step.
__attribute__((target("ssse3"))) uint32_t adler_ssse3(uint32_t adler, const unsigned char* p, size_t n)
{
    uint32_t a = adler & 0xFFFFu;
    uint32_t b = adler >> 16;
    const __m128i first = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i second = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (n >= 32) {
        size_t steps = n / 32 < adler_most / 32 ? n / 32 : adler_most / 32;
        n -= steps * 32;
        __m128i sums_before = _mm_cvtsi32_si128(static_cast<int>(a * steps));
        __m128i weighted = _mm_cvtsi32_si128(static_cast<int>(b));
        __m128i sum = zero;
        do {
            const __m128i one = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            sums_before = _mm_add_epi32(sums_before, sum);
            sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_sad_epu8(one, zero), _mm_sad_epu8(two, zero)));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(one, first), ones));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(two, second), ones));
            p += 32;
        } while (--steps != 0);
        weighted = _mm_add_epi32(weighted, _mm_slli_epi32(sums_before, 5));
        // Across the lanes.
        sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
        weighted = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, 0x4E));
        weighted = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, 0xB1));
        a = (a + static_cast<uint32_t>(_mm_cvtsi128_si32(sum))) % adler_base;
        b = static_cast<uint32_t>(_mm_cvtsi128_si32(weighted)) % adler_base;
    }
    return adler_portable(b << 16 | a, p, n);
}

#endif

} // namespace

uint32_t tavrel_crc32_portable(uint32_t crc, const unsigned char* bytes, size_t n)
{
    return ~crc_bytes(~crc, bytes, n);
}

uint32_t tavrel_adler32_portable(uint32_t adler, const unsigned char* bytes, size_t n)
{
    return adler_portable(adler, bytes, n);
}

uint32_t tavrel_crc32(uint32_t crc, const unsigned char* bytes, size_t n)
{
#if GOULD2PPM_X86_64
    if (n >= 64 && simd_has_pclmul()) {
        return ~crc_fold(~crc, bytes, n);
    }
#endif
    return ~crc_bytes(~crc, bytes, n);
}

uint32_t tavrel_adler32(uint32_t adler, const unsigned char* bytes, size_t n)
{
#if GOULD2PPM_X86_64
    if (simd_has_ssse3()) {
        return adler_ssse3(adler, bytes, n);
    }
#endif
    return adler_portable(adler, bytes, n);
}

bool tavrel_check_simd()
{
#if GOULD2PPM_X86_64
    return simd_has_pclmul() && simd_has_ssse3();
#else
    return false;
#endif
}
