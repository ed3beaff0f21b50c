// The PPM writer: the header, and a row in each of PPM's forms: plain text
// (P3), raw with one byte a sample up to maxval 255, and raw with two bytes
// a sample above, from Pixels or from the reader's bytes in a room of the
// output buffer.  They write into the output buffer; the raw row is the
// hot path of a conversion, packed into the buffer in place.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/simd.h"
#include "imaging/tavrel_layer.h"

namespace {

// Writes a sample (or any number) in decimal into out, returns the number
// of characters.
size_t format_sample(char* out, uint32_t value)
{
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < n; ++i) {
        out[i] = digits[n - 1 - i];
    }
    return n;
}

void write_plain_row(FILE* out, const Pixel* row, uint32_t cols, uint32_t maxval)
{
    // Five pixels a line of samples up to 255, three of samples up to
    // 65535, keep every line under 70 characters.
    const uint32_t per_line = maxval <= 255 ? 5 : 3;
    char line[5 * 3 * 11 + 2];
    uint32_t col = 0;
    while (col < cols) {
        size_t len = 0;
        for (uint32_t i = 0; i < per_line && col < cols; ++i, ++col) {
            const uint32_t samples[3] = {row[col].r, row[col].g, row[col].b};
            for (uint32_t sample : samples) {
                if (len != 0) {
                    line[len++] = ' ';
                }
                len += format_sample(line + len, sample);
            }
        }
        line[len++] = '\n';
        tavrel_output_write(out, line, len);
    }
}

// A Pixel is its three samples with no padding, so a row is one array of
// uint32_t samples, and each raw output byte is a sample's low-order byte.
static_assert(sizeof(Pixel) == 3 * sizeof(uint32_t), "Pixel has padding");

} // namespace

// With SSE2, 16 at a time: masked to their low bytes, then narrowed twice
// (no value is above 255 by then, so the saturating packs keep each as it
// is).
void tavrel_low_bytes(const uint32_t* samples, size_t n, unsigned char* to)
{
    size_t i = 0;
#if GOULD2PPM_SSE2
    const __m128i low = _mm_set1_epi32(0xFF);
#pragma GCC unroll 4
    for (; i + 16 <= n; i += 16) {
        const __m128i* from = reinterpret_cast<const __m128i*>(samples + i);
        const __m128i a = _mm_and_si128(_mm_loadu_si128(from), low);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(from + 1), low);
        const __m128i c = _mm_and_si128(_mm_loadu_si128(from + 2), low);
        const __m128i d = _mm_and_si128(_mm_loadu_si128(from + 3), low);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), bytes);
    }
    if (i + 8 <= n) {
        const __m128i* from = reinterpret_cast<const __m128i*>(samples + i);
        const __m128i a = _mm_and_si128(_mm_loadu_si128(from), low);
        const __m128i b = _mm_and_si128(_mm_loadu_si128(from + 1), low);
        const __m128i words = _mm_packs_epi32(a, b);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(words, words));
        i += 8;
    }
#endif
    for (; i < n; ++i) {
        to[i] = static_cast<unsigned char>(samples[i] & 0xFF);
    }
}

namespace {

void write_raw_row(FILE* out, const Pixel* row, uint32_t cols)
{
    const uint32_t* samples = &row[0].r;
    size_t left = size_t{cols} * 3;
    tavrel_output_count(left);
    while (left != 0) {
        size_t room;
        unsigned char* const to = tavrel_output_space(out, &room);
        const size_t n = left < room ? left : room;
        tavrel_low_bytes(samples, n, to);
        tavrel_output_advance(n);
        samples += n;
        left -= n;
    }
}

// Samples above 255 take two bytes each, the most significant first.
void write_raw_row_16(FILE* out, const Pixel* row, uint32_t cols)
{
    unsigned char chunk[6 * 512];
    size_t len = 0;
    for (uint32_t col = 0; col < cols; ++col) {
        const uint32_t samples[3] = {row[col].r, row[col].g, row[col].b};
        for (uint32_t sample : samples) {
            chunk[len++] = static_cast<unsigned char>(sample >> 8 & 0xFF);
            chunk[len++] = static_cast<unsigned char>(sample & 0xFF);
        }
        if (len == sizeof chunk) {
            tavrel_output_write(out, chunk, len);
            len = 0;
        }
    }
    tavrel_output_write(out, chunk, len);
}

} // namespace

void tavrel_ppm_header(FILE* out, uint32_t cols, uint32_t rows, uint32_t maxval, bool plain)
{
    tavrel_output_begin();
    // "P6\n<cols> <rows>\n<maxval>\n" (P3 plain), each number in decimal.
    char header[64];
    size_t len = 0;
    header[len++] = 'P';
    header[len++] = plain ? '3' : '6';
    header[len++] = '\n';
    len += format_sample(header + len, cols);
    header[len++] = ' ';
    len += format_sample(header + len, rows);
    header[len++] = '\n';
    len += format_sample(header + len, maxval);
    header[len++] = '\n';
    tavrel_output_write(out, header, len);
}

void tavrel_ppm_row(FILE* out, const Pixel* row, uint32_t cols, uint32_t maxval, bool plain)
{
    if (plain) {
        write_plain_row(out, row, cols, maxval);
    } else if (maxval <= 255) {
        write_raw_row(out, row, cols);
    } else {
        write_raw_row_16(out, row, cols);
    }
}

namespace {

// Each gray sample as a pixel's three: four at a time in one store, the
// next pixel three bytes on (one byte beyond the last pixel's is written);
// with SSSE3, where an x86-64 processor has it, 16 samples in three
// shuffles.
void tripled_portable(const unsigned char* samples, size_t n, unsigned char* to)
{
    for (size_t i = 0; i < n; ++i, to += 3) {
        const uint32_t four = samples[i] * 0x01010101u;
        memcpy(to, &four, 4);
    }
}

#if GOULD2PPM_X86_64
__attribute__((target("ssse3"))) void tripled_ssse3(const unsigned char* samples, size_t n, unsigned char* to)
{
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    size_t i = 0;
    for (; i + 16 <= n; i += 16, to += 48) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(v, first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_shuffle_epi8(v, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), _mm_shuffle_epi8(v, third));
    }
    tripled_portable(samples + i, n - i, to);
}

#endif

} // namespace

void tavrel_tripled(const unsigned char* samples, size_t n, unsigned char* to)
{
#if GOULD2PPM_X86_64
    if (simd_has_ssse3()) {
        tripled_ssse3(samples, n, to);
        return;
    }
#endif
    tripled_portable(samples, n, to);
}
