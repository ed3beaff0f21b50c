// The PPM writers: the header, and a row in each of PPM's forms: plain
// text (P3), raw with one byte a sample up to maxval 255, and raw with two
// bytes a sample above.  They write into the output buffer; the raw row is
// the hot path of a conversion, packed into the buffer in place.  When the
// run writes PNG (--format png, or an -o name that ends in .png), they hand
// the image to the PNG writer instead.  This is where every row leaves,
// whatever the format: as Pixels (tav_write_ppm_row), or as bytes in a
// room that the format chooses (tav_row_space, tav_row_written).
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/simd.h"
#include "imaging/tavrel_layer.h"

namespace {

// PPM's maxval: from 1 to 65535.
void check_maxval(uint32_t maxval)
{
    if (maxval == 0 || maxval > 65535) {
        tav_errorf(0, "PPM maxval %lu is outside 1 to 65535", static_cast<unsigned long>(maxval));
    }
}

// Writes a sample in decimal into out, returns the number of characters.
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

void tav_write_ppm_header(FILE* out, uint32_t cols, uint32_t rows, uint32_t maxval,
                          int force_plain)
{
    // A declaration of gray rows holds for this image alone.
    const bool gray = tavrel_run.gray;
    tavrel_run.gray = false;
    const unsigned color_count = tavrel_run.color_count;
    tavrel_run.color_count = 0;
    check_maxval(maxval);
    tavrel_run.image_cols = cols;
    tavrel_run.image_rows = rows;
    tavrel_run.written = TavDigest();
    // 32 by 32 bits: the product cannot overflow.
    const uint64_t pixels = uint64_t{cols} * rows;
    if (tavrel_run.settings.max_pixels != 0 && pixels > tavrel_run.settings.max_pixels) {
        tav_fail(tav_reason_too_large, 0, "image of %lu x %lu pixels is over the limit of %llu pixels",
                   static_cast<unsigned long>(cols), static_cast<unsigned long>(rows),
                   static_cast<unsigned long long>(tavrel_run.settings.max_pixels));
    }
    if (tavrel_run.settings.format == tav_format_png) {
        tavrel_png_header(out, cols, rows, maxval, gray,
                          gray && tavrel_run.gray_levels_known ? tavrel_run.gray_levels : nullptr,
                          tavrel_run.colors, gray ? 0 : color_count);
        return;
    }
    tavrel_output_begin();
    char header[64];
    const int len = snprintf(header, sizeof header, "%s\n%lu %lu\n%lu\n",
                             force_plain != 0 || tavrel_run.settings.plain ? "P3" : "P6",
                             static_cast<unsigned long>(cols), static_cast<unsigned long>(rows),
                             static_cast<unsigned long>(maxval));
    tavrel_output_write(out, header, static_cast<size_t>(len));
}

bool tav_wants_gray_levels()
{
    return tavrel_run.settings.format == tav_format_png;
}

void tav_declare_gray(const unsigned char* levels)
{
    tavrel_run.gray = true;
    tavrel_run.gray_levels_known = levels != nullptr;
    if (levels != nullptr) {
        memcpy(tavrel_run.gray_levels, levels, sizeof tavrel_run.gray_levels);
    }
}

namespace {

const unsigned color_slots = sizeof TavColorTable::slot / sizeof TavColorTable::slot[0];

// Where a color stands in the table, or the empty slot where it would.
unsigned color_at(const TavColorTable* table, uint32_t color)
{
    unsigned at = (color * 0x9E3779B1u) >> 22;
    while (table->slot[at] != tav_no_color && table->slot[at] != color) {
        at = (at + 1) % color_slots;
    }
    return at;
}

} // namespace

void tav_colors_clear(TavColorTable* table)
{
    for (uint32_t& slot : table->slot) {
        slot = tav_no_color;
    }
    table->count = 0;
}

int tav_colors_add(TavColorTable* table, uint32_t color)
{
    const unsigned at = color_at(table, color);
    if (table->slot[at] == tav_no_color) {
        if (table->count == 256) {
            return -1;
        }
        table->slot[at] = color;
        table->index[at] = static_cast<unsigned char>(table->count++);
    }
    return table->index[at];
}

int tav_colors_find(const TavColorTable* table, uint32_t color)
{
    const unsigned at = color_at(table, color);
    return table->slot[at] == color ? table->index[at] : -1;
}

void tav_declare_colors(const uint32_t* colors, unsigned count)
{
    tavrel_run.color_count = count <= 256 ? count : 0;
    memcpy(tavrel_run.colors, colors, sizeof(uint32_t) * tavrel_run.color_count);
}

void tav_write_ppm_row(FILE* out, const Pixel* row, uint32_t cols, uint32_t maxval,
                       int force_plain)
{
    check_maxval(maxval);
    if (tavrel_run.settings.verify) {
        tav_digest_pixels(&tavrel_run.written, row, cols);
    }
    if (tavrel_run.settings.format == tav_format_png) {
        tavrel_png_row(out, row, cols);
    } else if (force_plain != 0 || tavrel_run.settings.plain) {
        write_plain_row(out, row, cols, maxval);
    } else if (maxval <= 255) {
        write_raw_row(out, row, cols);
    } else {
        write_raw_row_16(out, row, cols);
    }
}

namespace {

// Gray rows narrower than narrow_cols go narrow_bytes at a time, so that a
// tall image of few columns does not pay two calls a row.
const uint32_t narrow_cols = 64;
const size_t narrow_bytes = 4096;

// How the rows in the room of tav_row_space leave, once written.
enum RowRoom {
    room_ppm,        // in the output buffer, as raw PPM
    room_ppm_gray,   // staged gray samples, for raw PPM's three of each
    room_png_gray,   // where the PNG filters an 8-bit gray row from
    room_png_staged, // staged, for the PNG to pack (and check) each row
    room_png_rgb,    // where the PNG filters an RGB row from
    room_png_rgb_staged, // staged RGB rows, for the PNG to take at once
};

struct RowSpace {
    RowRoom room = room_ppm;
    size_t bytes = 0;   // room_ppm's
    uint32_t cols = 0;  // room_png_staged's
    uint32_t rows = 0;
    std::vector<unsigned char> stage;
    // The room given, its form and its pixels, for the digest of --verify.
    const unsigned char* given = nullptr;
    TavRowForm form = tav_row_rgb;
    size_t pixels = 0;
};
RowSpace row_space;

} // namespace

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

namespace {

// How many of `rows` rows of cols pixels, pixel_bytes each, go at once: a
// row at a time, but narrow rows narrow_bytes at a time.
uint32_t rows_at_once(uint32_t cols, size_t pixel_bytes, uint32_t rows)
{
    if (cols >= narrow_cols) {
        return 1;
    }
    const size_t fit = narrow_bytes / (size_t{cols} * pixel_bytes);
    return rows < fit ? rows : static_cast<uint32_t>(fit);
}

// The stage, of at least `bytes`, where rows are put to be taken at once.
unsigned char* staged(RowRoom room, uint32_t rows, size_t bytes)
{
    row_space.room = room;
    row_space.rows = rows;
    row_space.stage.resize(std::max(narrow_bytes, bytes));
    return row_space.stage.data();
}

} // namespace

namespace {

unsigned char* row_room(FILE* out, TavRowForm form, uint32_t cols, uint32_t* rows);

} // namespace

unsigned char* tav_row_space(FILE* out, TavRowForm form, uint32_t cols, uint32_t* rows)
{
    unsigned char* const room = row_room(out, form, cols, rows);
    row_space.given = room;
    row_space.form = form;
    row_space.pixels = room != nullptr ? size_t{cols} * *rows : 0;
    return room;
}

namespace {

unsigned char* row_room(FILE* out, TavRowForm form, uint32_t cols, uint32_t* rows)
{
    if (cols == 0) {
        return nullptr;
    }
    if (form == tav_row_rgb && tavrel_run.settings.format == tav_format_png) {
        // RGB rows of bytes straight where the PNG filters them from, but
        // narrow rows narrow_bytes at a time.
        if (!tavrel_png_takes_rgb_rows()) {
            return nullptr;
        }
        row_space.cols = cols;
        *rows = rows_at_once(cols, 3, *rows);
        if (cols >= narrow_cols) {
            row_space.room = room_png_rgb;
            return tavrel_png_rgb_row_space(out);
        }
        return staged(room_png_rgb_staged, *rows, 0);
    }
    if (form == tav_row_gray && tavrel_run.settings.format != tav_format_png) {
        // Gray samples, each written as three: narrow rows narrow_bytes of
        // samples at a time.
        if (tavrel_run.settings.plain || cols >= (tavrel_output_buffer_size - 1) / 3) {
            return nullptr;
        }
        *rows = rows_at_once(cols, 1, *rows);
        row_space.bytes = size_t{cols} * *rows;
        tavrel_output_count(row_space.bytes * 3);
        return staged(room_ppm_gray, *rows, cols);
    }
    if (form == tav_row_rgb) {
        if (tavrel_run.settings.plain || cols >= tavrel_output_buffer_size / 3) {
            return nullptr;
        }
        *rows = rows_at_once(cols, 3, *rows);
        const size_t bytes = size_t{cols} * 3 * *rows;
        row_space.room = room_ppm;
        row_space.bytes = bytes;
        tavrel_output_count(bytes);
        return tavrel_output_room(out, bytes);
    }
    if (!tavrel_png_takes_gray_rows()) {
        return nullptr;
    }
    row_space.cols = cols;
    *rows = rows_at_once(cols, 1, *rows);
    if (cols >= narrow_cols) {
        unsigned char* const space = tavrel_png_gray_row_space(out);
        if (space != nullptr) {
            row_space.room = room_png_gray;
            return space;
        }
    }
    return staged(room_png_staged, *rows, cols);
}

} // namespace

void tav_row_written(FILE* out)
{
    if (tavrel_run.settings.verify && row_space.given != nullptr) {
        if (row_space.form == tav_row_rgb) {
            tavrel_digest_add(&tavrel_run.written, row_space.given, row_space.pixels * 3);
        } else {
            tavrel_digest_gray(&tavrel_run.written, row_space.given, row_space.pixels);
        }
    }
    switch (row_space.room) {
    case room_ppm:
        tavrel_output_advance(row_space.bytes);
        break;
    case room_ppm_gray:
        // Room for the one byte beyond the last pixel's, which the
        // portable loop writes.
        tavrel_tripled(row_space.stage.data(), row_space.bytes, tavrel_output_room(out, row_space.bytes * 3 + 1));
        tavrel_output_advance(row_space.bytes * 3);
        break;
    case room_png_rgb:
        tavrel_png_rgb_row_written(out);
        break;
    case room_png_rgb_staged:
        tavrel_png_rgb_rows(out, row_space.stage.data(), row_space.cols, row_space.rows);
        break;
    case room_png_gray:
        tavrel_png_gray_row_written(out);
        break;
    case room_png_staged:
        if (row_space.cols < narrow_cols) {
            tavrel_png_gray_rows(out, row_space.stage.data(), row_space.cols, row_space.rows);
        } else {
            tavrel_png_gray_row(out, row_space.stage.data(), row_space.cols);
        }
        break;
    }
}
