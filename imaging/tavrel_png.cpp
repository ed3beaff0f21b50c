// The PNG writer's rows: each row of bytes filtered with the filter chosen
// for it, gray and palette pixels packed, rows staged as they arrive and
// the stage given to the stream 32 KiB at a time (tavrel_png_stream.cpp
// lays out the file), so memory holds two rows, the stage and the coder's
// state whatever the size of the image.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "imaging/simd.h"
#include "imaging/tavrel_layer.h"
#include "imaging/tavrel_png.h"

namespace {

// A sample in the file's range: as it is for maxval 255 or 65535, else
// scaled to the full range of the bit depth, rounded to the nearest.
uint32_t scaled(const PngImage& png, uint32_t sample, uint32_t top)
{
    if (png.maxval == top) {
        return sample;
    }
    return static_cast<uint32_t>((uint64_t{sample} * top + png.maxval / 2) / png.maxval);
}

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

#if GOULD2PPM_SSE2
// paeth() of eight bytes, each in a 16-bit lane.
inline __m128i paeth_lanes(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i b_less_c = _mm_sub_epi16(b, c);
    const __m128i a_less_c = _mm_sub_epi16(a, c);
    const __m128i pa = _mm_max_epi16(b_less_c, _mm_sub_epi16(zero, b_less_c));
    const __m128i pb = _mm_max_epi16(a_less_c, _mm_sub_epi16(zero, a_less_c));
    const __m128i sum = _mm_add_epi16(a_less_c, b_less_c);
    const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
    // b where pb <= pc, else c; a where pa <= pb and pa <= pc.
    const __m128i take_c = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}
#endif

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
// made up to the most that a row's sample has asked for so far (a small
// image asks for few of them).
struct CountBits {
    uint64_t of[4096];
    uint32_t made; // entries below are made; 0 and 1 are 0
};
CountBits count_bits_table = {{}, 2};

// The table made for every count up to `most` (below 4096), to be read
// without a look at how far it is made.
const uint64_t* count_bits_upto(uint32_t most)
{
    CountBits& table = count_bits_table;
    for (; table.made <= most; ++table.made) {
        table.of[table.made] = exact_count_bits(table.made);
    }
    return table.of;
}

inline uint64_t count_bits(uint32_t count)
{
    CountBits& table = count_bits_table;
    if (count < table.made) {
        return table.of[count];
    }
    if (count >= 4096) {
        return exact_count_bits(count);
    }
    for (; table.made <= count; ++table.made) {
        table.of[table.made] = exact_count_bits(table.made);
    }
    return table.of[count];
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

// A row's filter, and what the row says of how it wants to be coded:
// whether the filter leaves its sample below a bit a byte, mostly runs,
// which only run-length matching codes that small.  A sample of fewer than
// votes_from bytes says nothing.
struct FilterChoice {
    int filter;
    bool votes;
    bool runs;
};
const uint64_t votes_from = 16;


// Counts each filter's output for the sample's bytes from `from` on, every
// filter_sample-th below n, and returns where the next would be.
// filter_bytes's bytes, eight samples at a time in 16-bit lanes with SSE2
// (the Paeth predictor as filter_row's vector loop has it too), for samples
// that have a pixel to their left.  Each sample's bytes are read in words
// that end at them, so that no read passes the row's end.
size_t count_samples(const unsigned char* raw, const unsigned char* above, size_t from, size_t n, size_t pixel,
                     size_t filter_sample, unsigned (*counts)[256])
{
    size_t i = from;
#if GOULD2PPM_SSE2
    const auto word_to = [](const unsigned char* p) { // p[-1], then p[0] in the high byte
        uint16_t word;
        memcpy(&word, p - 1, 2);
        return static_cast<int>(word);
    };
    const __m128i zero = _mm_setzero_si128();
    for (; i >= pixel + 1 && i + 7 * filter_sample < n; i += 8 * filter_sample) {
        __m128i x = zero;
        __m128i a = zero;
        __m128i b = zero;
        __m128i c = zero;
#define GOULD2PPM_SAMPLE(k)                                                                                            \
    {                                                                                                                  \
        const size_t at = i + (k) * filter_sample;                                                                     \
        x = _mm_insert_epi16(x, word_to(raw + at), k);                                                                 \
        a = _mm_insert_epi16(a, word_to(raw + at - pixel), k);                                                         \
        b = _mm_insert_epi16(b, word_to(above + at), k);                                                               \
        c = _mm_insert_epi16(c, word_to(above + at - pixel), k);                                                       \
    }
        GOULD2PPM_SAMPLE(0)
        GOULD2PPM_SAMPLE(1)
        GOULD2PPM_SAMPLE(2)
        GOULD2PPM_SAMPLE(3)
        GOULD2PPM_SAMPLE(4)
        GOULD2PPM_SAMPLE(5)
        GOULD2PPM_SAMPLE(6)
        GOULD2PPM_SAMPLE(7)
#undef GOULD2PPM_SAMPLE
        x = _mm_srli_epi16(x, 8);
        a = _mm_srli_epi16(a, 8);
        b = _mm_srli_epi16(b, 8);
        c = _mm_srli_epi16(c, 8);
        const __m128i predicted = paeth_lanes(a, b, c);
        // Each output's low byte, little-endian, the filter's byte.
        alignas(16) unsigned char lanes[filter_count][16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[filter_none]), x);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[filter_sub]), _mm_sub_epi16(x, a));
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[filter_up]), _mm_sub_epi16(x, b));
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[filter_average]),
                        _mm_sub_epi16(x, _mm_srli_epi16(_mm_add_epi16(a, b), 1)));
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes[filter_paeth]), _mm_sub_epi16(x, predicted));
        for (int filter = filter_none; filter < filter_count; ++filter) {
            for (int k = 0; k < 8; ++k) {
                ++counts[filter][lanes[filter][2 * k]];
            }
        }
    }
#endif
    for (; i < n; i += filter_sample) {
        const FilterBytes bytes = filter_bytes(raw, above, i, pixel);
        for (int filter = filter_none; filter < filter_count; ++filter) {
            ++counts[filter][bytes.of[filter]];
        }
    }
    return i;
}

FilterChoice choose_filter(const unsigned char* raw, const unsigned char* above, size_t n, size_t pixel)
{
    const size_t filter_sample =
        pixel >= 3 && n >= filter_sample_pixels * wide_sample_least ? filter_sample_pixels : filter_sample_gray;
    // A sample of one byte scores every filter alike: the first, none.
    if (n <= filter_sample) {
        return FilterChoice{filter_none, false, false};
    }
    // Zero between rows: a short row clears only the counts it made.
    static unsigned counts[filter_count][256];
    // The sample's bits are its size times log2 of its size, less this:
    // the sum over the values it holds.  A sample of fewer bytes than
    // values is scored by its own bytes, kept as they are counted, each
    // value once, and each count cleared once scored; a longer one by
    // every value.  (Both give the same sum: a sample's bytes cost about
    // five times a value's look, so the first is taken for samples of
    // fewer than 48 bytes.)
    const uint64_t sampled = (n + filter_sample - 1) / filter_sample;
    uint64_t scores[filter_count] = {};
    const size_t short_sample = 48;
    if (sampled < short_sample) {
        FilterBytes seen[short_sample];
        size_t k = 0;
        for (size_t i = 0; i < n; i += filter_sample, ++k) {
            seen[k] = filter_bytes(raw, above, i, pixel);
            for (int filter = filter_none; filter < filter_count; ++filter) {
                ++counts[filter][seen[k].of[filter]];
            }
        }
        const uint64_t* const bits = count_bits_upto(static_cast<uint32_t>(sampled));
        for (k = 0; k < sampled; ++k) {
            for (int filter = filter_none; filter < filter_count; ++filter) {
                unsigned& count = counts[filter][seen[k].of[filter]];
                scores[filter] += bits[count];
                count = 0;
            }
        }
    } else {
        // The first sample alone (it has no pixel to its left), then the rest.
        count_samples(raw, above, count_samples(raw, above, 0, 1, pixel, filter_sample, counts), n, pixel,
                      filter_sample, counts);
        if (sampled < 4096) {
            // No count is above the sample's size.
            const uint64_t* const bits = count_bits_upto(static_cast<uint32_t>(sampled));
            for (int filter = filter_none; filter < filter_count; ++filter) {
                uint64_t score = 0;
                for (unsigned& count : counts[filter]) {
                    score += bits[count];
                    count = 0;
                }
                scores[filter] = score;
            }
        } else {
            for (int filter = filter_none; filter < filter_count; ++filter) {
                for (unsigned& count : counts[filter]) {
                    scores[filter] += count_bits(count);
                    count = 0;
                }
            }
        }
    }
    int best = filter_none;
    for (int filter = filter_none; filter < filter_count; ++filter) {
        if (scores[filter] > scores[best]) {
            best = filter;
        }
    }
    return FilterChoice{best, sampled >= votes_from,
                        count_bits(static_cast<uint32_t>(sampled)) - scores[best] < sampled << 16};
}

void filter_row(int filter, const unsigned char* __restrict raw, const unsigned char* __restrict above, size_t n,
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
    case filter_average: {
        for (size_t i = 0; i < first; ++i) {
            out[i] = static_cast<unsigned char>(raw[i] - above[i] / 2);
        }
        size_t i = first;
#if GOULD2PPM_SSE2
        // 16 bytes a step: the rounded-up mean less the bit that rounded it.
        const __m128i one = _mm_set1_epi8(1);
        for (; i + 16 <= n; i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i - pixel));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
            const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(x, mean));
        }
#endif
        for (; i < n; ++i) {
            out[i] = static_cast<unsigned char>(raw[i] - (raw[i - pixel] + above[i]) / 2);
        }
        break;
    }
    default: {
        for (size_t i = 0; i < first; ++i) {
            out[i] = static_cast<unsigned char>(raw[i] - above[i]);
        }
        size_t i = first;
#if GOULD2PPM_SSE2
        // 8 bytes a step, in 16-bit lanes, as paeth() works.
        const __m128i zero = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8) {
            const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw + i));
            const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(raw + i - pixel)), zero);
            const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(above + i)), zero);
            const __m128i c = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(above + i - pixel)), zero);
            const __m128i predicted = paeth_lanes(a, b, c);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i),
                             _mm_sub_epi8(x, _mm_packus_epi16(predicted, predicted)));
        }
#endif
        for (; i < n; ++i) {
            const short a = raw[i - pixel];
            const short b = above[i];
            const short c = above[i - pixel];
            out[i] = static_cast<unsigned char>(raw[i] - paeth(a, b, c));
        }
        break;
    }
    }
}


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


// A gray row's samples, one a pixel or packed.  A row that is not the gray
// declared is reported: the image would not be the one declared.  (The
// conversion gives a gray image's rows as samples, tavrel_png_gray_row;
// Pixels come here from other callers of the layer.)
void pack_gray(PngImage& png, const Pixel* row, uint32_t cols, unsigned char* to)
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
void pack_palette(PngImage& png, const Pixel* row, uint32_t cols, unsigned char* to)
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

// pack_gray_bytes of the image's depth (1, 2 or 4 bits).
uint32_t pack_gray_bytes_of(unsigned bits, const unsigned char* samples, uint32_t cols, unsigned char* to)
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

} // namespace

namespace {

// Before a row's bytes: room for it on the stage, and where its bytes go,
// direct rows straight to the stage after their filter-type byte, other
// rows to raw, to be filtered from there.
unsigned char* begin_row(PngImage& png, FILE* out)
{
    if (png.rows_left == 0) {
        tav_error("png image has more rows than its header");
    }
    // A row that does not fit after those staged sends them to deflate.
    if (png.stage_fill + png.row_bytes + 1 > png.stage_size) {
        tavrel_png_deflate_stage(png, out);
    }
    return png.direct ? png.stage + png.stage_fill + 1 : png.raw;
}

// A row of bytes at raw, below those at above, filtered onto the stage
// after its filter-type byte, which begin_row made room for.
void stage_filtered(PngImage& png, FILE* out, const unsigned char* raw, const unsigned char* above)
{
    // The filters' byte distance: a pixel's bytes.
    const size_t pixel = png.gray_bits != 0 ? 1 : 3 * png.sample_bytes;
    const FilterChoice choice = choose_filter(raw, above, png.row_bytes, pixel);
    const TavrelDeflateMode wanted = !choice.votes ? png.mode
                                     : choice.runs ? tavrel_deflate_runs
                                                   : tavrel_deflate_huffman;
    png.votes = wanted == png.mode ? 0 : png.votes + 1;
    // The first row chooses alone: nothing has been deflated yet.
    if (png.votes == rows_to_change || (png.votes != 0 && png.given == 0 && png.stage_fill == 0)) {
        tavrel_png_change_mode(png, out, wanted);
        png.votes = 0;
    }
    unsigned char* const filtered = png.stage + png.stage_fill;
    filtered[0] = static_cast<unsigned char>(choice.filter);
    filter_row(choice.filter, raw, above, png.row_bytes, pixel, filtered + 1);
}

// Once its bytes are in place: the row filtered onto the stage, and after
// the last row the end of the stream and of the file.
void end_row(PngImage& png, FILE* out)
{
    if (png.direct) {
        png.stage[png.stage_fill] = filter_none;
    } else {
        stage_filtered(png, out, png.raw, png.above);
    }
    png.stage_fill += png.row_bytes + 1;
    if (!png.direct) {
        unsigned char* const done_row = png.raw;
        png.raw = png.above;
        png.above = done_row;
    }
    if (--png.rows_left == 0) {
        // The image is whole: the end of the stream, and of the file.
        tavrel_png_finish(png, out);
    }
}


} // namespace

void tavrel_png_row(PngImage& png, FILE* out, const Pixel* row, uint32_t cols)
{
    unsigned char* to = begin_row(png, out);
    if (png.gray_bits != 0) {
        pack_gray(png, row, cols, to);
    } else if (png.palette_bits != 0) {
        pack_palette(png, row, cols, to);
    } else if (png.maxval == 255) {
        // A Pixel is three uint32_t samples without padding, so the row is
        // one array of them, each a byte here.
        static_assert(sizeof(Pixel) == 3 * sizeof(uint32_t), "Pixel has padding");
        tavrel_low_bytes(&row[0].r, size_t{cols} * 3, to);
    } else if (png.sample_bytes == 1) {
        for (uint32_t col = 0; col < cols; ++col) {
            to[0] = static_cast<unsigned char>(scaled(png, row[col].r, 255));
            to[1] = static_cast<unsigned char>(scaled(png, row[col].g, 255));
            to[2] = static_cast<unsigned char>(scaled(png, row[col].b, 255));
            to += 3;
        }
    } else {
        for (uint32_t col = 0; col < cols; ++col) {
            const uint32_t samples[3] = {scaled(png, row[col].r, 65535), scaled(png, row[col].g, 65535),
                                         scaled(png, row[col].b, 65535)};
            for (const uint32_t sample : samples) {
                *to++ = static_cast<unsigned char>(sample >> 8);
                *to++ = static_cast<unsigned char>(sample);
            }
        }
    }
    end_row(png, out);
}

namespace {

// Rows of row_bytes bytes each, as they are, of an image whose rows go to
// the stage unfiltered: each straight onto the stage after its filter
// byte, as many as the stage has room for at once; begin_row and end_row
// only for a row that fills the stage, or ends the image.
void stage_direct_rows(PngImage& png, FILE* out, const unsigned char* bytes, size_t row_bytes, uint32_t count)
{
    for (uint32_t k = 0; k < count;) {
        const size_t room = (png.stage_size - png.stage_fill) / (row_bytes + 1);
        uint32_t fit = count - k;
        fit = room < fit ? static_cast<uint32_t>(room) : fit;
        fit = png.rows_left - 1 < fit ? png.rows_left - 1 : fit;
        if (png.rows_left == 0 || fit == 0) {
            memcpy(begin_row(png, out), bytes + size_t{k} * row_bytes, row_bytes);
            end_row(png, out);
            ++k;
            continue;
        }
        unsigned char* to = png.stage + png.stage_fill;
        const unsigned char* row = bytes + size_t{k} * row_bytes;
        if (row_bytes == 1) {
            for (uint32_t r = 0; r < fit; ++r) {
                to[2 * r] = filter_none;
                to[2 * r + 1] = row[r];
            }
        } else {
            for (uint32_t r = 0; r < fit; ++r, to += row_bytes + 1, row += row_bytes) {
                to[0] = filter_none;
                for (size_t i = 0; i < row_bytes; ++i) {
                    to[1 + i] = row[i];
                }
            }
        }
        png.stage_fill += size_t{fit} * (row_bytes + 1);
        png.rows_left -= fit;
        k += fit;
    }
}

// A gray row given as one sample a pixel.
void gray_row(PngImage& png, FILE* out, const unsigned char* samples, uint32_t cols)
{
    unsigned char* to = begin_row(png, out);
    uint32_t differs = 0;
    if (png.gray_bits == 8) {
        memcpy(to, samples, cols);
    } else {
        differs = pack_gray_bytes_of(png.gray_bits, samples, cols, to);
    }
    if (differs != 0) {
        tav_error("png row is not the gray that was declared");
    }
    end_row(png, out);
}

// Gray rows of cols samples one after another.
void gray_rows(PngImage& png, FILE* out, const unsigned char* samples, uint32_t cols, uint32_t count)
{
    if (png.gray_bits != 8 || !png.direct) {
        for (uint32_t k = 0; k < count; ++k) {
            gray_row(png, out, samples + size_t{k} * cols, cols);
        }
        return;
    }
    stage_direct_rows(png, out, samples, cols, count);
}

// RGB rows of 8 bits a sample, one after another.
void rgb_rows(PngImage& png, FILE* out, const unsigned char* bytes, uint32_t cols, uint32_t count)
{
    const size_t row_bytes = size_t{cols} * 3;
    if (png.direct) {
        stage_direct_rows(png, out, bytes, row_bytes, count);
        return;
    }
    for (uint32_t k = 0; k < count; ++k) {
        memcpy(begin_row(png, out), bytes + k * row_bytes, row_bytes);
        end_row(png, out);
    }
}

// Whether RGB rows of bytes are the image's samples as they are: RGB of
// maxval 255, neither gray nor a palette.
bool takes_rgb_bytes(const PngImage& png)
{
    return png.gray_bits == 0 && png.palette_bits == 0 && png.maxval == 255;
}

} // namespace

unsigned char* tavrel_png_row_room(PngImage& png, TavrelRowSpace* space, FILE* out, TavRowForm form, uint32_t cols,
                                   uint32_t* rows)
{
    if (!png.stream_open) {
        return nullptr;
    }
    space->cols = cols;
    switch (form) {
    case tav_row_rgb:
        // RGB rows of bytes straight where they are filtered from, but
        // narrow rows tavrel_narrow_bytes at a time.
        if (!takes_rgb_bytes(png)) {
            return nullptr;
        }
        *rows = tavrel_rows_at_once(cols, 3, *rows);
        if (cols >= tavrel_narrow_cols) {
            space->room = room_png_rgb;
            return begin_row(png, out);
        }
        return tavrel_staged(space, room_png_rgb_staged, *rows, 0);
    case tav_row_gray:
        if (png.gray_bits == 0) {
            return nullptr;
        }
        *rows = tavrel_rows_at_once(cols, 1, *rows);
        if (cols >= tavrel_narrow_cols && png.gray_bits == 8) {
            space->room = room_png_gray;
            return begin_row(png, out);
        }
        return tavrel_staged(space, room_png_staged, *rows, cols);
    }
    return nullptr;
}

bool tavrel_png_rows_from(PngImage& png, FILE* out, TavRowForm form, const unsigned char* bytes, uint32_t cols,
                          uint32_t rows)
{
    // Rows that are filtered as they are (narrow ones too: they are taken
    // as many at once as stand together, and need no stage), of the
    // image's width.
    if (!png.stream_open || png.direct || rows == 0 ||
        size_t{cols} * (form == tav_row_rgb ? 3 : 1) != png.row_bytes) {
        return false;
    }
    switch (form) {
    case tav_row_rgb:
        if (!takes_rgb_bytes(png)) {
            return false;
        }
        break;
    case tav_row_gray:
        if (png.gray_bits != 8) {
            return false;
        }
        break;
    }
    const size_t row_bytes = png.row_bytes;
    const unsigned char* above = png.above;
    for (uint32_t k = 0; k < rows; ++k) {
        begin_row(png, out);
        const unsigned char* const raw = bytes + size_t{k} * row_bytes;
        stage_filtered(png, out, raw, above);
        png.stage_fill += row_bytes + 1;
        above = raw;
        if (k + 1 == rows) {
            memcpy(png.above, raw, row_bytes); // before the image's end lets the rows go
        }
        if (--png.rows_left == 0) {
            tavrel_png_finish(png, out);
        }
    }
    return true;
}

void tavrel_png_rows_written(PngImage& png, const TavrelRowSpace& space, FILE* out)
{
    switch (space.room) {
    case room_png_rgb:
    case room_png_gray:
        end_row(png, out);
        break;
    case room_png_rgb_staged:
        rgb_rows(png, out, space.stage.data(), space.cols, space.rows);
        break;
    case room_png_staged:
        if (space.cols < tavrel_narrow_cols) {
            gray_rows(png, out, space.stage.data(), space.cols, space.rows);
        } else {
            gray_row(png, out, space.stage.data(), space.cols);
        }
        break;
    case room_ppm:
    case room_ppm_gray:
        break; // the PPM writer's
    }
}
