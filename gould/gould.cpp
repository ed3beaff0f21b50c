#include "gould/gould.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "imaging/simd.h"

namespace {

const size_t block_size = 512;

uint32_t le16(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t le32(const unsigned char* p)
{
    return le16(p) | le16(p + 2) << 16;
}

// Reads one whole header block; anything less is the given problem, with
// the system's reason when the stream failed rather than ended.  False
// once a problem is found.
bool read_block(FILE* in, unsigned char* block, const char* report, GouldHeaderCheck* check)
{
    errno = 0;
    if (fread(block, block_size, 1, in) != 1) {
        check->problem = report;
        check->error = ferror(in) ? errno : 0;
        return false;
    }
    return true;
}

// The buffer now holds `filled` bytes, and the next pixel starts at its
// first byte.
void set_pixel_buffer(GouldReader* reader, size_t filled)
{
    unsigned char* const buffer = reader->buffer.get();
    reader->next = buffer;
    reader->end = buffer + filled;
    reader->stop = filled >= gould_max_pixel_size ? reader->end - (gould_max_pixel_size - 1) : buffer;
}

uint64_t saturating_mul(uint64_t a, uint64_t b)
{
    return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

} // namespace

void gould_start_pixels(GouldReader* reader, FILE* in, const GouldHeader& header)
{
    const uint32_t type = color_type(header);
    reader->in = in;
    if (reader->buffer == nullptr) {
        reader->buffer.reset(new unsigned char[gould_buffer_size]);
    }
    reader->row_bytes = uint64_t{header.cols} * (type != gould_color_none ? gould_pixel_size(type) : 0);
    reader->stream_left = gould_pixel_data_size(header);
    reader->delivered = 0;
    reader->image_rows = header.rows;
    reader->stream_ended = false;
    reader->ended_early = false;
    reader->end_row = 0;
    reader->end_error = 0;
    set_pixel_buffer(reader, 0);
}

// The first 512-byte header block.  Fields are unsigned little-endian.
//
//   offset  size  field                meaning
//   ------  ----  -------------------  ------------------------------------------
//        0     2  -                    not used
//        2     2  line_count           rows; 0: see line_count_32
//        4     2  bytes_per_line       bytes in a line; 0: see bytes_per_line_32
//        6     2  bits_per_pixel       bits per pixel (no 32-bit counterpart)
//        8     2  header_blocks        512-byte blocks in the header, this one
//                                      included; 0 counts as 1
//       10     2  -                    not used
//       12     4  line_count_32        rows, when line_count is 0
//       16     4  bytes_per_line_32    bytes in a line, when bytes_per_line is 0
//       20     4  fallback_color_type  color type when bits_per_pixel < 8
//       24   488  -                    not used
//
// Further header blocks are read and ignored.  Pixel data follows the last
// header block at once: rows of cols pixels with no padding, so the bytes a
// line holds beyond cols pixels are taken as the start of the next row.
GouldHeaderCheck inspect_gould_header(FILE* in)
{
    GouldHeaderCheck check = {};
    unsigned char block[block_size];
    if (!read_block(in, block, "cannot read gould header", &check)) {
        return check;
    }

    const uint32_t line_count = le16(block + 2);
    const uint32_t bytes_per_line = le16(block + 4);
    const uint32_t bits_per_pixel = le16(block + 6);
    const uint32_t header_blocks = le16(block + 8);
    const uint32_t line_count_32 = le32(block + 12);
    const uint32_t bytes_per_line_32 = le32(block + 16);
    const uint32_t fallback_color_type = le32(block + 20);

    check.header_blocks = header_blocks != 0 ? header_blocks : 1;
    for (uint32_t i = 1; i < header_blocks; ++i) {
        if (!read_block(in, block, "cannot read gould header(2nd)", &check)) {
            return check;
        }
    }

    GouldHeader& header = check.header;
    header.rows = line_count != 0 ? line_count : line_count_32;
    header.bytes_per_line = bytes_per_line != 0 ? bytes_per_line : bytes_per_line_32;
    header.bits_per_pixel = bits_per_pixel;
    header.fallback_color_type = fallback_color_type;
    header.header_bytes = uint64_t{check.header_blocks} * block_size;

    if (bits_per_pixel == 0) {
        check.problem = "gould header has 0 bits per pixel";
        return check;
    }
    const uint64_t cols = uint64_t{header.bytes_per_line} * 8 / bits_per_pixel;
    if (cols > UINT32_MAX) {
        check.problem = "gould image too wide";
        return check;
    }
    header.cols = static_cast<uint32_t>(cols);
    return check;
}

GouldHeader read_gould_header(FILE* in)
{
    const GouldHeaderCheck check = inspect_gould_header(in);
    if (check.problem != nullptr) {
        tav_fail(tav_reason_bad_header, check.error, "%s", check.problem);
    }
    return check.header;
}

uint64_t gould_pixel_data_size(const GouldHeader& header)
{
    const uint32_t type = color_type(header);
    return saturating_mul(uint64_t{header.cols} * (type != gould_color_none ? gould_pixel_size(type) : 0), header.rows);
}

uint32_t color_type(const GouldHeader& header)
{
    const uint32_t from_bits = header.bits_per_pixel / 8;
    return from_bits != 0 ? from_bits : header.fallback_color_type;
}

void gould_report_color_type()
{
    tav_fail(tav_reason_bad_header, 0, "incorrect color type");
}

// Called when fewer than gould_max_pixel_size bytes are left: keeps those,
// reads on, and pads with zeros once the stream has ended.  Returns the
// next pixel's bytes, at the start of the buffer.
const unsigned char* gould_pixel_buffer_refill(GouldReader* reader, uint32_t type)
{
    unsigned char* const buffer = reader->buffer.get();
    const size_t size = gould_pixel_size(type);
    const size_t left = static_cast<size_t>(reader->end - reader->next);
    memmove(buffer, reader->next, left);
    size_t filled = left;
    if (!reader->stream_ended) {
        size_t want = gould_buffer_size - left;
        if (reader->stream_left < want) {
            want = static_cast<size_t>(reader->stream_left);
        }
        errno = 0;
        const size_t got = want != 0 ? fread(buffer + left, 1, want, reader->in) : 0;
        reader->stream_left -= got;
        reader->delivered += got;
        filled += got;
        // A short read means the file ends inside the image; so does a
        // pixel asked for after the image's last byte.
        if (got < want || filled < size) {
            reader->stream_ended = true;
            reader->ended_early = true;
            reader->end_row = reader->row_bytes != 0 ? static_cast<uint32_t>(reader->delivered / reader->row_bytes) + 1 : 0;
            reader->end_error = ferror(reader->in) ? errno : 0;
        }
    }
    if (reader->stream_ended) {
        memset(buffer + filled, 0, gould_buffer_size - filled);
        filled = gould_buffer_size;
    }
    set_pixel_buffer(reader, filled);
    return buffer;
}

namespace {

// n pixels from their bytes, by the table above read_gould_pixel: gray from
// one byte; red, then green twice, from two; red, green, blue from three.
// A row of Pixels is one array of uint32_t samples, so three bytes a pixel
// are each a sample as they stand: a widening copy.  With SSE2 (every
// x86-64 processor), 16 bytes at a time; else, and for what is left, one
// pixel at a time.
static_assert(sizeof(Pixel) == 3 * sizeof(uint32_t), "Pixel has padding");

#if GOULD2PPM_SSE2
// The 16 bytes at from, each widened to 32 bits: four vectors of four.
inline void widen16(const unsigned char* from, __m128i out[4])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    out[0] = _mm_unpacklo_epi16(low, zero);
    out[1] = _mm_unpackhi_epi16(low, zero);
    out[2] = _mm_unpacklo_epi16(high, zero);
    out[3] = _mm_unpackhi_epi16(high, zero);
}
#endif

void fill_gray(uint32_t* samples, const unsigned char* from, size_t n)
{
    size_t i = 0;
#if GOULD2PPM_SSE2
#pragma GCC unroll 2
    for (; i + 16 <= n; i += 16) {
        __m128i v[4];
        widen16(from + i, v);
        __m128i* to = reinterpret_cast<__m128i*>(samples + 3 * i);
        for (int k = 0; k < 4; ++k) {
            // Four gray pixels, each its value three times.
            _mm_storeu_si128(to + 3 * k, _mm_shuffle_epi32(v[k], _MM_SHUFFLE(1, 0, 0, 0)));
            _mm_storeu_si128(to + 3 * k + 1, _mm_shuffle_epi32(v[k], _MM_SHUFFLE(2, 2, 1, 1)));
            _mm_storeu_si128(to + 3 * k + 2, _mm_shuffle_epi32(v[k], _MM_SHUFFLE(3, 3, 3, 2)));
        }
    }
#endif
    for (; i < n; ++i) {
        samples[3 * i] = from[i];
        samples[3 * i + 1] = from[i];
        samples[3 * i + 2] = from[i];
    }
}

void fill_two(uint32_t* samples, const unsigned char* from, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        samples[3 * i] = from[2 * i];
        samples[3 * i + 1] = from[2 * i + 1];
        samples[3 * i + 2] = from[2 * i + 1];
    }
}

void fill_three(uint32_t* samples, const unsigned char* from, size_t n)
{
    size_t i = 0;
#if GOULD2PPM_SSE2
#pragma GCC unroll 4
    for (; i + 16 <= 3 * n; i += 16) {
        __m128i v[4];
        widen16(from + i, v);
        __m128i* to = reinterpret_cast<__m128i*>(samples + i);
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(to + k, v[k]);
        }
    }
    if (i + 8 <= 3 * n) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i words =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i)), zero);
        __m128i* to = reinterpret_cast<__m128i*>(samples + i);
        _mm_storeu_si128(to, _mm_unpacklo_epi16(words, zero));
        _mm_storeu_si128(to + 1, _mm_unpackhi_epi16(words, zero));
        i += 8;
    }
#endif
    for (; i < 3 * n; ++i) {
        samples[i] = from[i];
    }
}

// How many of the `wanted` pixels of `size` bytes the buffer holds whole,
// to be taken at once; 0 when the next one is not whole there, which is
// read_gould_pixel's, since it refills the buffer for it.
size_t whole_pixels(const GouldReader& reader, size_t size, size_t wanted)
{
    const size_t whole = static_cast<size_t>(reader.end - reader.next) / size;
    return whole < wanted ? whole : wanted;
}

} // namespace

void read_gould_row(GouldReader* reader, uint32_t type, Pixel* row, uint32_t cols)
{
    if (cols == 0) {
        return;
    }
    if (type == gould_color_none) {
        gould_report_color_type();
    }
    const size_t size = gould_pixel_size(type);
    Pixel* to = row;
    Pixel* const end = row + cols;
    while (to != end) {
        const size_t n = whole_pixels(*reader, size, static_cast<size_t>(end - to));
        if (n == 0) {
            *to++ = read_gould_pixel(reader, type);
            continue;
        }
        uint32_t* const samples = &to[0].r;
        if (size == 1) {
            fill_gray(samples, reader->next, n);
        } else if (size == 2) {
            fill_two(samples, reader->next, n);
        } else {
            fill_three(samples, reader->next, n);
        }
        reader->next += n * size;
        to += n;
    }
}

void read_gould_row_bytes(GouldReader* reader, uint32_t type, unsigned char* to, uint32_t cols)
{
    if (cols != 0 && type == gould_color_none) {
        gould_report_color_type();
    }
    const size_t size = gould_pixel_size(type); // 1 or 3 here
    unsigned char* const end = to + size_t{cols} * size;
    while (to != end) {
        const size_t n = whole_pixels(*reader, size, static_cast<size_t>(end - to) / size);
        if (n == 0) {
            const Pixel pixel = read_gould_pixel(reader, type);
            to[0] = static_cast<unsigned char>(pixel.r);
            if (size == 3) {
                to[1] = static_cast<unsigned char>(pixel.g);
                to[2] = static_cast<unsigned char>(pixel.b);
            }
            to += size;
            continue;
        }
        if (size * n < 16) { // a narrow row, without a call
            for (size_t i = 0; i < size * n; ++i) {
                to[i] = reader->next[i];
            }
        } else {
            memcpy(to, reader->next, size * n);
        }
        reader->next += size * n;
        to += size * n;
    }
}

const unsigned char* gould_rows_held(const GouldReader* reader, uint32_t type, uint32_t cols, uint32_t* rows)
{
    if (cols == 0 || type == gould_color_none) {
        return nullptr;
    }
    const size_t row_bytes = size_t{cols} * gould_pixel_size(type);
    const size_t held = static_cast<size_t>(reader->end - reader->next) / row_bytes;
    if (held == 0) {
        return nullptr;
    }
    *rows = held < *rows ? static_cast<uint32_t>(held) : *rows;
    return reader->next;
}

void gould_take_rows(GouldReader* reader, uint32_t type, uint32_t cols, uint32_t rows)
{
    reader->next += size_t{cols} * gould_pixel_size(type) * rows;
}

namespace {

// Sets levels[b] for each byte b of `bytes`.  A run of bytes that are each
// 0 or 255, as most of a black-and-white scan is, is taken at once, 16
// bytes (with SSE2) or 8 at a time.
void mark_levels(const unsigned char* bytes, size_t count, unsigned char levels[256])
{
    bool black = false;
    bool white = false;
    size_t i = 0;
#if GOULD2PPM_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i blacks = zero;
    __m128i whites = zero;
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i is_black = _mm_cmpeq_epi8(v, zero);
        const __m128i is_white = _mm_cmpeq_epi8(v, ones);
        if (_mm_movemask_epi8(_mm_or_si128(is_black, is_white)) == 0xFFFF) {
            blacks = _mm_or_si128(blacks, is_black);
            whites = _mm_or_si128(whites, is_white);
            continue;
        }
        for (size_t k = i; k < i + 16; ++k) {
            levels[bytes[k]] = 1;
        }
    }
    black = _mm_movemask_epi8(blacks) != 0;
    white = _mm_movemask_epi8(whites) != 0;
#endif
    const uint64_t ones64 = 0x0101010101010101ull;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        const uint64_t tops = (word >> 7) & ones64;
        if (word == tops * 0xFF) {
            black = black || tops != ones64;
            white = white || tops != 0;
            continue;
        }
        for (size_t k = i; k < i + 8; ++k) {
            levels[bytes[k]] = 1;
        }
    }
    for (; i < count; ++i) {
        levels[bytes[i]] = 1;
    }
    levels[0] |= black;
    levels[255] |= white;
}

} // namespace

namespace {

// A first look moves in the pixel data: a move that cannot be made is a
// fatal report.
void seek_pixel_data(FILE* in, long long offset)
{
    if (!tav_seek(in, offset)) {
        tav_fail(tav_reason_cannot_read, errno, "cannot read gould pixel data twice");
    }
}

// After a first look: when it read the whole of the pixel data that the
// file holds, in one read (`kept` bytes), the buffer holds it as the
// conversion would read it, and it goes on from there, at the file's end;
// else the stream goes back to the first byte of pixel data.
void keep_or_go_back(GouldReader* reader, long long start, size_t kept)
{
    clearerr(reader->in);
    if (kept != 0) {
        reader->stream_left -= kept;
        reader->delivered += kept;
        set_pixel_buffer(reader, kept);
        return;
    }
    seek_pixel_data(reader->in, start);
    set_pixel_buffer(reader, 0);
}

// What a first look can read: where the pixel data starts, the bytes the
// image needs, and those of them that the file holds.  False for a stream
// that cannot be read twice.
struct LookSpan {
    long long start;
    uint64_t need;
    uint64_t todo;
};

bool look_span(FILE* in, const GouldHeader& header, uint64_t delivered, LookSpan* span)
{
    // Nothing but the header and the pixels delivered were read.
    const long long left = tav_bytes_left(in, &span->start, static_cast<long long>(header.header_bytes + delivered));
    if (left < 0 || span->start < 0) {
        return false;
    }
    span->need = gould_pixel_data_size(header);
    span->todo = span->need < static_cast<uint64_t>(left) ? span->need : static_cast<uint64_t>(left);
    return true;
}

} // namespace

bool gould_gray_levels(GouldReader* reader, const GouldHeader& header, unsigned char levels[256])
{
    FILE* const in = reader->in;
    unsigned char* const buffer = reader->buffer.get();
    const size_t buffer_size = gould_buffer_size;
    LookSpan span;
    if (color_type(header) != gould_color_gray || !look_span(in, header, reader->delivered, &span)) {
        return false;
    }
    memset(levels, 0, 256);
    const long long start = span.start;
    const uint64_t need = span.need;
    uint64_t todo = span.todo;
    if (todo < need) {
        levels[0] = 1; // the padding of a file that ends early
    }
    unsigned distinct = 0;
    size_t kept = todo <= buffer_size ? static_cast<size_t>(todo) : 0;
    while (todo != 0 && distinct <= 16) {
        const size_t want = todo < buffer_size ? static_cast<size_t>(todo) : buffer_size;
        const size_t got = fread(buffer, 1, want, in);
        mark_levels(buffer, got, levels);
        todo -= got;
        if (got < want) {
            levels[0] = 1; // it ended after all
            kept = 0;
            break;
        }
        distinct = 0;
        for (unsigned v = 0; v < 256; ++v) {
            distinct += levels[v];
        }
    }
    keep_or_go_back(reader, start, kept);
    return true;
}

namespace {

const unsigned sample_parts = 16;
const size_t sample_bytes = 4096;

// The colors found so far: the set, the most worth finding unless all are
// grays, and whether one is not a gray.
struct ColorLook {
    TavColorTable* set;
    unsigned worth;
    bool tinted;
};

// Adds a color; false when it is the 257th, or one past those worth
// finding while a color that is not a gray is among them.
bool add_color(ColorLook* look, uint32_t color)
{
    const unsigned before = look->set->count;
    if (tav_colors_add(look->set, color) < 0) {
        return false;
    }
    if (look->set->count != before) {
        look->tinted = look->tinted || !tav_color_is_gray(color);
        return look->set->count <= look->worth || !look->tinted;
    }
    return true;
}

// Adds the colors of the pixels in `bytes`, `size` bytes each, green and
// blue at their offsets, while add_color takes them.  Runs of one color
// are taken at once.
bool add_colors(ColorLook* look, const unsigned char* bytes, size_t n, size_t size, size_t green, size_t blue)
{
    uint32_t last = tav_no_color;
    for (size_t i = 0; i + size <= n; i += size) {
        const uint32_t color = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + green]} << 8 | bytes[i + blue];
        if (color != last) {
            if (!add_color(look, color)) {
                return false;
            }
            last = color;
        }
    }
    return true;
}

} // namespace

bool gould_colors(GouldReader* reader, const GouldHeader& header, unsigned worth, uint32_t colors[256], unsigned* count)
{
    FILE* const in = reader->in;
    unsigned char* const buffer = reader->buffer.get();
    const size_t buffer_size = gould_buffer_size;
    const uint32_t type = color_type(header);
    LookSpan span;
    if (type < gould_color_two_byte || !look_span(in, header, reader->delivered, &span)) {
        return false;
    }
    const long long start = span.start;
    static TavColorTable set;
    static bool set_made = false;
    if (!set_made) {
        tav_colors_clear(&set);
        set_made = true;
    }
    tav_colors_forget(&set);
    ColorLook look = {&set, worth, false};
    const size_t size = gould_pixel_size(type);
    const size_t green = gould_green_offset(type);
    const size_t blue = gould_blue_offset(type);
    const uint64_t need = span.need;
    uint64_t todo = span.todo;
    bool early = todo < need;
    bool fits = !early || add_color(&look, 0); // the padding of a file that ends early
    const size_t whole = buffer_size - buffer_size % size;
    size_t kept = todo <= whole ? static_cast<size_t>(todo) : 0;
    // A large image is first sampled, a few KiB at each sixteenth of it:
    // a scan shows more than 256 colors there, wherever its margins are,
    // and the look ends before it has read the whole.
    if (todo > uint64_t{sample_parts} * whole) {
        const size_t piece = sample_bytes - sample_bytes % size;
        for (unsigned k = 0; k < sample_parts && fits; ++k) {
            const uint64_t at = todo / sample_parts * k / size * size;
            seek_pixel_data(in, start + static_cast<long long>(at));
            fits = add_colors(&look, buffer, fread(buffer, 1, piece, in), size, green, blue);
        }
        clearerr(in);
        if (fits) {
            seek_pixel_data(in, start);
        }
    }
    while (todo != 0 && fits) {
        const size_t want = todo < whole ? static_cast<size_t>(todo) : whole;
        size_t got = fread(buffer, 1, want, in);
        if (got < want) {
            kept = 0;
        }
        if (got < want || (early && got == todo)) {
            fits = early || add_color(&look, 0); // it ended after all
            if (got % size != 0) {
                memset(buffer + got, 0, size - got % size); // its last pixel, as the conversion pads it
                got += size - got % size;
            }
            todo = got;
        }
        fits = fits && add_colors(&look, buffer, got, size, green, blue);
        todo -= got;
    }
    // What was read whole stays, whatever the look found: the buffer
    // holds the pixel data from its start.
    keep_or_go_back(reader, start, kept);
    if (!fits) {
        return false;
    }
    // The colors as they were added, not the table's every slot: a small
    // image pays for its own colors alone.
    *count = set.count;
    std::copy(set.added, set.added + set.count, colors);
    std::sort(colors, colors + *count);
    return true;
}

void check_gould_pixel_data_end(const GouldReader& reader)
{
    if (reader.ended_early) {
        tav_fail(tav_reason_truncated, reader.end_error, "gould pixel data ends early in row %lu of %lu",
                 static_cast<unsigned long>(reader.end_row), static_cast<unsigned long>(reader.image_rows));
    }
}

void check_gould_pixel_data_length(FILE* in, const GouldHeader& header)
{
    const uint32_t type = color_type(header);
    const long long left = tav_bytes_left(in, nullptr, static_cast<long long>(header.header_bytes));
    const uint64_t bytes_a_row = uint64_t{header.cols} * (type != gould_color_none ? gould_pixel_size(type) : 0);
    if (left < 0 || bytes_a_row == 0 || static_cast<uint64_t>(left) >= gould_pixel_data_size(header)) {
        return;
    }
    tav_fail(tav_reason_truncated, 0, "gould pixel data ends early in row %lu of %lu",
             static_cast<unsigned long>(static_cast<uint64_t>(left) / bytes_a_row + 1),
             static_cast<unsigned long>(header.rows));
}
