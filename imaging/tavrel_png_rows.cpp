// How the PNG writer makes each row's bytes: the filter chosen for a row of
// bytes and applied, and gray and palette pixels packed (imaging/tavrel_png.h).
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "imaging/simd.h"
#include "imaging/tavrel_layer.h"
#include "imaging/tavrel_png.h"

// A sample in the file's range: as it is for maxval 255 or 65535, else
// scaled to the full range of the bit depth, rounded to the nearest.
uint32_t tavrel_png_scaled(const PngImage& png, uint32_t sample, uint32_t top)
{
    if (png.maxval == top) {
        return sample;
    }
    return static_cast<uint32_t>((uint64_t{sample} * top + png.maxval / 2) / png.maxval);
}

namespace {

// The Paeth predictor: of a, b and c, the one nearest to a + b - c.  In
// 16-bit arithmetic, without branches, so that a row of it becomes vector
// code.
inline short paeth(short a, short b, short c)
{
    const short pa = static_cast<short>(b > c ? b - c : c - b);
    const short pb = static_cast<short>(a > c ? a - c : c - a);
    const short sum = static_cast<short>(a + b - 2 * c);
    const short pc = static_cast<short>(sum < 0 ? -sum : sum);
    const short b_or_c = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : b_or_c;
}

// count times log2(count), in 1/65536ths, by integer arithmetic alone, so
// that every build chooses the same filters and writes the same bytes: a
// floating-point log differs in its last bits between C libraries, and
// between x87 and SSE code.  log2 is the top bit's place, then 16 bits of
// fraction, each from squaring the rest (in 30-bit fixed point) and seeing
// whether it reaches 2.
uint64_t exact_count_bits(uint32_t count)
{
    if (count < 2) {
        return 0;
    }
    uint32_t whole = 0;
    while (count >> (whole + 1) != 0) {
        ++whole;
    }
    uint64_t x = (uint64_t{count} << 30) >> whole; // count / 2^whole, in [1, 2)
    uint64_t fraction = 0;
    for (int bit = 0; bit < 16; ++bit) {
        x = (x * x) >> 30;
        fraction <<= 1;
        if (x >= uint64_t{1} << 31) {
            x >>= 1;
            fraction |= 1;
        }
    }
    return uint64_t{count} * (uint64_t{whole} << 16 | fraction);
}

// The same, from a table for the counts that a row's sample mostly has,
// each entry made the first time it is asked for (a small image asks for
// few of them).
uint64_t count_bits(uint32_t count)
{
    static uint64_t table[4096];
    if (count >= 4096) {
        return exact_count_bits(count);
    }
    if (table[count] == 0 && count >= 2) {
        table[count] = exact_count_bits(count);
    }
    return table[count];
}

// Each filter's output for the sample of a row, counted by byte value in
// one pass, from the byte a pixel to the left (a), the byte above (b) and
// the byte above that (c).
struct FilterBytes {
    unsigned char of[filter_count];
};

inline __attribute__((always_inline)) FilterBytes filter_bytes(const unsigned char* raw, const unsigned char* above, size_t i, size_t pixel)
{
    const int x = raw[i];
    const int a = i >= pixel ? raw[i - pixel] : 0;
    const int b = above[i];
    const int c = i >= pixel ? above[i - pixel] : 0;
    FilterBytes bytes;
    bytes.of[filter_none] = static_cast<unsigned char>(x);
    bytes.of[filter_sub] = static_cast<unsigned char>(x - a);
    bytes.of[filter_up] = static_cast<unsigned char>(x - b);
    bytes.of[filter_average] = static_cast<unsigned char>(x - (a + b) / 2);
    bytes.of[filter_paeth] = static_cast<unsigned char>(
        x - paeth(static_cast<short>(a), static_cast<short>(b), static_cast<short>(c)));
    return bytes;
}

const uint64_t votes_from = 16;

} // namespace

FilterChoice tavrel_png_choose_filter(const unsigned char* raw, const unsigned char* above, size_t n, size_t pixel)
{
    // A sample of one byte scores every filter alike: the first, none.
    if (n <= filter_sample) {
        return FilterChoice{filter_none, false, false};
    }
    // Zero between rows: a short row clears only the counts it made.
    static unsigned counts[filter_count][256];
    for (size_t i = 0; i < n; i += filter_sample) {
        const FilterBytes bytes = filter_bytes(raw, above, i, pixel);
        for (int filter = filter_none; filter < filter_count; ++filter) {
            ++counts[filter][bytes.of[filter]];
        }
    }
    // The sample's bits are its size times log2 of its size, less this:
    // the sum over the values it holds.  A sample of fewer bytes than
    // values is scored by its own bytes, each value once, and each count
    // cleared once scored; a longer one by every value.
    uint64_t scores[filter_count] = {};
    if ((n + filter_sample - 1) / filter_sample < 256) {
        for (size_t i = 0; i < n; i += filter_sample) {
            const FilterBytes bytes = filter_bytes(raw, above, i, pixel);
            for (int filter = filter_none; filter < filter_count; ++filter) {
                unsigned& count = counts[filter][bytes.of[filter]];
                scores[filter] += count_bits(count);
                count = 0;
            }
        }
    } else {
        for (int filter = filter_none; filter < filter_count; ++filter) {
            for (unsigned& count : counts[filter]) {
                scores[filter] += count_bits(count);
                count = 0;
            }
        }
    }
    int best = filter_none;
    for (int filter = filter_none; filter < filter_count; ++filter) {
        if (scores[filter] > scores[best]) {
            best = filter;
        }
    }
    const uint64_t sampled = (n + filter_sample - 1) / filter_sample;
    return FilterChoice{best, sampled >= votes_from,
                        exact_count_bits(static_cast<uint32_t>(sampled)) - scores[best] < sampled << 16};
}

void tavrel_png_filter_row(int filter, const unsigned char* __restrict raw, const unsigned char* __restrict above, size_t n,
                size_t pixel, unsigned char* __restrict out)
{
    const size_t first = pixel < n ? pixel : n;
    switch (filter) {
    case filter_none:
        if (n < 16) { // a narrow row, without a call
            for (size_t i = 0; i < n; ++i) {
                out[i] = raw[i];
            }
        } else {
            memcpy(out, raw, n);
        }
        break;
    case filter_sub:
        memcpy(out, raw, first);
        for (size_t i = first; i < n; ++i) {
            out[i] = static_cast<unsigned char>(raw[i] - raw[i - pixel]);
        }
        break;
    case filter_up:
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<unsigned char>(raw[i] - above[i]);
        }
        break;
    case filter_average:
        for (size_t i = 0; i < first; ++i) {
            out[i] = static_cast<unsigned char>(raw[i] - above[i] / 2);
        }
        for (size_t i = first; i < n; ++i) {
            out[i] = static_cast<unsigned char>(raw[i] - (raw[i - pixel] + above[i]) / 2);
        }
        break;
    default:
        for (size_t i = 0; i < first; ++i) {
            out[i] = static_cast<unsigned char>(raw[i] - above[i]);
        }
        for (size_t i = first; i < n; ++i) {
            const short a = raw[i - pixel];
            const short b = above[i];
            const short c = above[i - pixel];
            out[i] = static_cast<unsigned char>(raw[i] - paeth(a, b, c));
        }
        break;
    }
}

namespace {

// A gray row's samples packed `bits` to a pixel, several to a byte, the
// leftmost pixel in the high bits; returns nonzero when a pixel's three
// samples differ, or a sample is not one of the depth's levels (multiples
// of 255, 85 or 17; a sample above 255 has a code beyond the depth's, and
// is caught too).
template <unsigned bits>
uint32_t pack_gray_bits(const Pixel* row, uint32_t cols, unsigned char* to)
{
    constexpr uint32_t step = 255 / ((1u << bits) - 1);
    constexpr unsigned per_byte = 8 / bits;
    uint32_t differs = 0;
    const uint32_t whole = cols - cols % per_byte;
    for (uint32_t col = 0; col < whole; col += per_byte) {
        unsigned byte = 0;
        for (unsigned k = 0; k < per_byte; ++k) {
            // A level's code is its top bits: 17 k >> 4 is k.
            const Pixel& p = row[col + k];
            const uint32_t code = p.r >> (8 - bits);
            differs |= (p.r ^ p.g) | (p.r ^ p.b) | (p.r ^ code * step);
            byte = byte << bits | code;
        }
        to[col / per_byte] = static_cast<unsigned char>(byte);
    }
    if (whole != cols) {
        unsigned byte = 0;
        for (uint32_t col = whole; col < whole + per_byte; ++col) {
            const uint32_t sample = col < cols ? row[col].r : 0;
            const uint32_t code = sample >> (8 - bits);
            if (col < cols) {
                differs |= (sample ^ row[col].g) | (sample ^ row[col].b) | (sample ^ code * step);
            }
            byte = byte << bits | code;
        }
        to[whole / per_byte] = static_cast<unsigned char>(byte);
    }
    return differs;
}

} // namespace

// A gray row's samples, one a pixel or packed.  A row that is not the gray
// declared is reported: the image would not be the one declared.  (The
// conversion gives a gray image's rows as samples, tavrel_png_gray_row;
// Pixels come here from other callers of the layer.)
void tavrel_png_pack_gray(PngImage& png, const Pixel* row, uint32_t cols, unsigned char* to)
{
    uint32_t differs = 0;
    if (png.gray_bits == 8) {
        for (uint32_t col = 0; col < cols; ++col) {
            to[col] = static_cast<unsigned char>(row[col].r);
            differs |= (row[col].r ^ row[col].g) | (row[col].r ^ row[col].b);
        }
    } else {
        differs = png.gray_bits == 1   ? pack_gray_bits<1>(row, cols, to)
                  : png.gray_bits == 2 ? pack_gray_bits<2>(row, cols, to)
                                       : pack_gray_bits<4>(row, cols, to);
    }
    if (differs != 0) {
        tav_error("png row is not the gray that was declared");
    }
}

// A row's pixels as indexes of the palette, `bits` to a pixel, the leftmost
// in the high bits.  A color that is not one of the palette's is reported:
// the image would not be the one declared.
void tavrel_png_pack_palette(PngImage& png, const Pixel* row, uint32_t cols, unsigned char* to)
{
    const unsigned bits = png.palette_bits;
    unsigned byte = 0;
    unsigned filled = 0;
    uint32_t samples = 0; // every sample's bits: none above 255
    for (uint32_t col = 0; col < cols; ++col) {
        const Pixel& p = row[col];
        samples |= p.r | p.g | p.b;
        const uint32_t color = p.r << 16 | p.g << 8 | p.b;
        if (color != png.last_color) {
            const int index = tav_colors_find(&png.palette, color);
            if (index < 0) {
                tav_error("png row holds a color that was not declared");
            }
            png.last_color = color;
            png.last_index = static_cast<unsigned char>(index);
        }
        if (bits == 8) {
            to[col] = png.last_index;
            continue;
        }
        byte = byte << bits | png.last_index;
        filled += bits;
        if (filled == 8) {
            *to++ = static_cast<unsigned char>(byte);
            byte = 0;
            filled = 0;
        }
    }
    if (filled != 0) {
        *to = static_cast<unsigned char>(byte << (8 - filled));
    }
    if ((samples >> 8) != 0) {
        tav_error("png row holds a color that was not declared");
    }
}

namespace {


// A gray row given as one sample a pixel, packed `bits` to a byte as
// pack_gray_bits packs Pixels; nonzero when a sample is not one of the
// depth's levels.
template <unsigned bits>
uint32_t pack_gray_bytes(const unsigned char* samples, uint32_t cols, unsigned char* to)
{
    constexpr uint32_t step = 255 / ((1u << bits) - 1);
    constexpr unsigned per_byte = 8 / bits;
    uint32_t differs = 0;
    uint32_t col = 0;
#if GOULD2PPM_SSE2
    if (bits == 1) {
        // 16 samples at a time: each must be 0 or 255 (one more than it,
        // but for its low bit, is 0), and their top bits are the pixels,
        // the leftmost in the low bit of the mask, where PNG wants it in
        // the high bit.
        const __m128i ones = _mm_set1_epi8(-1);
        const __m128i not_one = _mm_set1_epi8(-2);
        __m128i level = _mm_setzero_si128();
        for (; col + 16 <= cols; col += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + col));
            level = _mm_or_si128(level, _mm_and_si128(_mm_sub_epi8(v, ones), not_one));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
            to[col / 8] = tavrel_reversed_bits.of[mask & 0xFF];
            to[col / 8 + 1] = tavrel_reversed_bits.of[mask >> 8];
        }
        differs = _mm_movemask_epi8(_mm_cmpeq_epi8(level, _mm_setzero_si128())) != 0xFFFF ? 1u : 0u;
    }
#endif
    for (; col < cols; col += per_byte) {
        unsigned byte = 0;
        for (uint32_t k = col; k < col + per_byte; ++k) {
            const uint32_t sample = k < cols ? samples[k] : 0;
            const uint32_t code = sample >> (8 - bits);
            differs |= sample ^ code * step;
            byte = byte << bits | code;
        }
        to[col / per_byte] = static_cast<unsigned char>(byte);
    }
    return differs;
}

} // namespace

uint32_t tavrel_png_pack_gray_bytes(unsigned bits, const unsigned char* samples, uint32_t cols, unsigned char* to)
{
    switch (bits) {
    case 1:
        return pack_gray_bytes<1>(samples, cols, to);
    case 2:
        return pack_gray_bytes<2>(samples, cols, to);
    default:
        return pack_gray_bytes<4>(samples, cols, to);
    }
}
