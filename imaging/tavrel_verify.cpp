// Reading an image back: a PNG or PPM file, as the writers here write
// them, checked whole and its pixels digested (tav_read_image), for
// --verify, which reads each image back before it is published, and for
// an image that a batch finds at a name and would leave as it is.
//
// The digest of an image's pixels is the CRC-32 of its RGB bytes, one byte
// a sample, row after row, and their count: what the
// writers were given (TavrelRun's digest, added to as each row is
// written) against what the file holds.
//
// PNG, as read here, all numbers big-endian:
//
//   offset  bytes  what
//   0       8      signature 89 50 4E 47 0D 0A 1A 0A
//   8       ...    chunks: length (4, at most 2^31 - 1), type (4), data
//                  (length), CRC-32 of type and data (4); IHDR first
//                  (width, height, bit depth, color type, 0, 0, 0), PLTE
//                  before the IDATs for color type 3, the IDATs one zlib
//                  stream, IEND last and nothing after it; a chunk of
//                  another type is skipped when it is ancillary (its
//                  first letter small), refused when it is critical
//
// The zlib stream holds each row as a filter-type byte (0 to 4) and the
// row's filtered bytes; the samples are RGB of 8 bits (color type 2), gray
// of 1, 2, 4 or 8 (0), or palette indexes of as many (3).  Anything else
// (alpha, 16 bits, interlace) is not an image that this program writes.
//
// PPM: "P6" or "P3", whitespace, the width, height and maxval (255) in
// decimal, each after whitespace, one whitespace byte, then the samples:
// raw, a byte each; plain, decimal numbers between whitespace.  Nothing
// may follow the last sample (but whitespace, in the plain form).
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/tavrel_check.h"
#include "imaging/tavrel_layer.h"

void tavrel_digest_add(TavDigest* digest, const unsigned char* rgb, size_t n)
{
    digest->crc = tavrel_crc32(digest->crc, rgb, n);
    digest->bytes += n;
}

void tav_digest_pixels(TavDigest* digest, const Pixel* row, uint32_t cols)
{
    unsigned char bytes[3 * 1024];
    const uint32_t* samples = &row[0].r;
    for (size_t left = size_t{cols} * 3; left != 0;) {
        const size_t n = left < sizeof bytes ? left : sizeof bytes;
        tavrel_low_bytes(samples, n, bytes);
        tavrel_digest_add(digest, bytes, n);
        samples += n;
        left -= n;
    }
}

void tavrel_digest_gray(TavDigest* digest, const unsigned char* samples, size_t n)
{
    unsigned char bytes[3 * 1024 + 1]; // tavrel_tripled writes one byte more
    for (size_t at = 0; at < n;) {
        const size_t count = n - at < 1024 ? n - at : 1024;
        tavrel_tripled(samples + at, count, bytes);
        tavrel_digest_add(digest, bytes, count * 3);
        at += count;
    }
}

bool tav_digests_equal(const TavDigest& a, const TavDigest& b)
{
    return a.crc == b.crc && a.bytes == b.bytes;
}

namespace {

uint32_t be32(const unsigned char* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

bool read_exact(FILE* in, void* to, size_t n)
{
    return n == 0 || fread(to, 1, n, in) == n;
}

// --- PPM -------------------------------------------------------------------

bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next decimal number after whitespace, at most `most`; *after is the
// byte that ended it.
bool read_number(FILE* in, uint32_t most, uint32_t* value, int* after)
{
    int c = fgetc(in);
    while (is_space(c)) {
        c = fgetc(in);
    }
    if (c < '0' || c > '9') {
        return false;
    }
    uint64_t n = 0;
    for (; c >= '0' && c <= '9'; c = fgetc(in)) {
        n = n * 10 + static_cast<unsigned>(c - '0');
        if (n > most) {
            return false;
        }
    }
    *value = static_cast<uint32_t>(n);
    *after = c;
    return true;
}

bool read_ppm(FILE* in, bool plain, TavImageRead* image)
{
    uint32_t maxval = 0;
    int after = 0;
    if (!read_number(in, UINT32_MAX, &image->cols, &after) || !is_space(after) ||
        !read_number(in, UINT32_MAX, &image->rows, &after) || !is_space(after) ||
        !read_number(in, 65535, &maxval, &after) || !is_space(after) || maxval != 255) {
        return false;
    }
    const uint64_t samples = uint64_t{image->cols} * image->rows * 3;
    std::vector<unsigned char> read(samples < (size_t{1} << 18) ? static_cast<size_t>(samples) : size_t{1} << 18);
    unsigned char* const bytes = read.data();
    for (uint64_t left = samples; left != 0;) {
        const size_t n = left < read.size() ? static_cast<size_t>(left) : read.size();
        if (plain) {
            for (size_t i = 0; i < n; ++i) {
                uint32_t sample = 0;
                if (!read_number(in, 255, &sample, &after) || (after != EOF && !is_space(after))) {
                    return false;
                }
                bytes[i] = static_cast<unsigned char>(sample);
            }
        } else if (!read_exact(in, bytes, n)) {
            return false;
        }
        tavrel_digest_add(&image->digest, bytes, n);
        left -= n;
    }
    int c = fgetc(in);
    while (plain && is_space(c)) {
        c = fgetc(in);
    }
    return c == EOF && !ferror(in);
}

// --- PNG -------------------------------------------------------------------

// The rows of the zlib stream as they are inflated: each unfiltered
// against the row above it, and its pixels digested as RGB.
struct PngRows {
    uint32_t cols = 0;
    uint32_t rows = 0;
    unsigned depth = 0;
    unsigned color_type = 0;
    size_t row_bytes = 0;       // without the filter byte
    size_t pixel_bytes = 1;     // the filters' step: 3 for RGB, else 1
    // The rows as they are inflated, many at once (each its filter byte,
    // then its bytes), and the last row of the stage before, unfiltered.
    std::vector<unsigned char> stage;
    std::vector<unsigned char> above;
    std::vector<unsigned char> rgb;
    size_t filled = 0;                // bytes in the stage
    uint32_t done = 0;
    unsigned char palette[256][3] = {};
    unsigned palette_size = 0;
    bool bad = false;
};

// The Paeth predictor of PNG: of the left, upper and upper-left bytes, the
// one nearest to left + upper - upper-left, the first of a tie.
inline unsigned char paeth(unsigned char a, unsigned char b, unsigned char c)
{
    const int pa = b > c ? b - c : c - b;             // |p - a|
    const int pb = a > c ? a - c : c - a;             // |p - b|
    const int pc = a + b > 2 * c ? a + b - 2 * c : 2 * c - a - b; // |p - c|
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// A whole row, its filter byte first: unfiltered against the row above it,
// then digested.
void take_row(PngRows* rows, unsigned char* filtered, const unsigned char* up, TavDigest* digest)
{
    unsigned char* const row = filtered + 1;
    const size_t n = rows->row_bytes;
    const size_t step = rows->pixel_bytes;
    // The first pixel has no left neighbour (0), the first row no row above
    // (a row of zeros); past the first pixel, each loop runs without a test.
    const size_t first = step < n ? step : n;
    switch (filtered[0]) {
    case 0:
        break;
    case 1:
        for (size_t i = step; i < n; ++i) {
            row[i] = static_cast<unsigned char>(row[i] + row[i - step]);
        }
        break;
    case 2:
        for (size_t i = 0; i < n; ++i) {
            row[i] = static_cast<unsigned char>(row[i] + up[i]);
        }
        break;
    case 3:
        for (size_t i = 0; i < first; ++i) {
            row[i] = static_cast<unsigned char>(row[i] + (up[i] >> 1));
        }
        for (size_t i = step; i < n; ++i) {
            row[i] = static_cast<unsigned char>(row[i] + ((unsigned{row[i - step]} + up[i]) >> 1));
        }
        break;
    case 4:
        for (size_t i = 0; i < first; ++i) {
            row[i] = static_cast<unsigned char>(row[i] + up[i]); // Paeth of 0, up, 0 is up
        }
        for (size_t i = step; i < n; ++i) {
            row[i] = static_cast<unsigned char>(row[i] + paeth(row[i - step], up[i], up[i - step]));
        }
        break;
    default:
        rows->bad = true;
        return;
    }
    if (rows->color_type == png_color_rgb) {
        tavrel_digest_add(digest, row, n);
    } else {
        // One sample a pixel, of `depth` bits, the leftmost in the high
        // bits: a gray level, scaled to 8 bits, or an index of the palette.
        const unsigned depth = rows->depth;
        const unsigned most = (1u << depth) - 1;
        for (uint32_t x = 0; x < rows->cols; ++x) {
            const size_t bit = size_t{x} * depth;
            const unsigned v = (unsigned{row[bit / 8]} >> (8 - depth - bit % 8)) & most;
            unsigned char* const to = &rows->rgb[size_t{x} * 3];
            if (rows->color_type == png_color_palette) {
                if (v >= rows->palette_size) {
                    rows->bad = true;
                    return;
                }
                memcpy(to, rows->palette[v], 3);
            } else {
                to[0] = to[1] = to[2] = static_cast<unsigned char>(v * 255 / most);
            }
        }
        tavrel_digest_add(digest, rows->rgb.data(), rows->rgb.size());
    }
    ++rows->done;
}

// The whole rows of the stage, each unfiltered against the one before;
// the last kept as the row above the next stage, and what follows it
// moved to the stage's start.
bool take_rows(PngRows* rows, TavDigest* digest)
{
    const size_t size = rows->row_bytes + 1;
    const size_t whole = rows->filled / size;
    unsigned char* const stage = rows->stage.data();
    for (size_t k = 0; k < whole && !rows->bad; ++k) {
        take_row(rows, stage + k * size, k == 0 ? rows->above.data() : stage + (k - 1) * size + 1, digest);
    }
    if (whole != 0) {
        memcpy(rows->above.data(), stage + (whole - 1) * size + 1, rows->row_bytes);
        memmove(stage, stage + whole * size, rows->filled - whole * size);
        rows->filled -= whole * size;
    }
    return !rows->bad;
}

// The zlib stream of the IDATs: its 2-byte header, the deflate data that
// zlib inflates raw, and the Adler-32 of what it inflates, which is checked
// here, by the layer's own loop, against the 4 bytes that end the stream.
struct ZlibStream {
    z_stream inflater;
    unsigned char head[2];
    size_t head_got = 0;
    unsigned char tail[4];
    size_t tail_got = 0;
    bool ended = false;     // the deflate data is over
    uint32_t adler = 1;
};

// The bytes after the deflate data: the stream's Adler-32, and no more.
bool take_tail(ZlibStream* z, const unsigned char* bytes, size_t n)
{
    if (n > sizeof z->tail - z->tail_got) {
        return false;
    }
    memcpy(z->tail + z->tail_got, bytes, n);
    z->tail_got += n;
    return true;
}

// Inflates the IDAT bytes into rows; false once the stream is wrong.
bool inflate_into_rows(ZlibStream* z, const unsigned char* bytes, size_t n, PngRows* rows, TavDigest* digest)
{
    while (z->head_got < 2 && n != 0) {
        z->head[z->head_got++] = *bytes++;
        --n;
        // Deflate, a window of at most 32 KiB, no preset dictionary.
        if (z->head_got == 2 && ((z->head[0] & 0x0F) != 8 || (z->head[0] >> 4) > 7 ||
                                 (z->head[0] << 8 | z->head[1]) % 31 != 0 || (z->head[1] & 0x20) != 0)) {
            return false;
        }
    }
    if (z->ended) {
        return take_tail(z, bytes, n);
    }
    z_stream* const stream = &z->inflater;
    stream->next_in = const_cast<unsigned char*>(bytes);
    stream->avail_in = static_cast<uInt>(n);
    while (stream->avail_in != 0) {
        // Every row in, what is left must end the data: one byte of room
        // more finds anything beyond the rows.
        unsigned char spare[1];
        const bool over = rows->done == rows->rows;
        const uint64_t left = uint64_t{rows->rows - rows->done} * (rows->row_bytes + 1) - rows->filled;
        unsigned char* const to = over ? spare : rows->stage.data() + rows->filled;
        const size_t stage_room = rows->stage.size() - rows->filled;
        const size_t room = over ? sizeof spare : left < stage_room ? static_cast<size_t>(left) : stage_room;
        stream->next_out = to;
        stream->avail_out = static_cast<uInt>(room);
        const int result = inflate(stream, Z_NO_FLUSH);
        if ((result != Z_OK && result != Z_STREAM_END) || (over && stream->avail_out != room)) {
            return false;
        }
        if (!over) {
            const size_t got = room - stream->avail_out;
            z->adler = tavrel_adler32(z->adler, to, got);
            rows->filled += got;
            if (rows->filled >= rows->row_bytes + 1 && !take_rows(rows, digest)) {
                return false;
            }
        }
        if (result == Z_STREAM_END) {
            z->ended = true;
            return rows->done == rows->rows && rows->filled == 0 &&
                   take_tail(z, stream->next_in, stream->avail_in);
        }
    }
    return true;
}

// The stream is whole: its data over, and its Adler-32 that of the rows.
bool stream_whole(const ZlibStream& z)
{
    return z.ended && z.tail_got == 4 && be32(z.tail) == z.adler;
}

bool read_png(FILE* in, TavImageRead* image)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    unsigned char head[8];
    if (!read_exact(in, head, 8) || memcmp(head, signature, 8) != 0) {
        return false;
    }
    PngRows rows;
    ZlibStream z;
    memset(&z.inflater, 0, sizeof z.inflater);
    if (inflateInit2(&z.inflater, -15) != Z_OK) {
        return false;
    }
    bool ok = true;
    bool header = false;
    bool idat_seen = false;
    bool idat_over = false; // a chunk of another type came after the IDATs
    std::vector<unsigned char> data;
    for (;;) {
        unsigned char lead[8];
        if (!read_exact(in, lead, 8)) {
            ok = false;
            break;
        }
        const uint32_t length = be32(lead);
        if (length > 0x7FFFFFFFu) {
            ok = false;
            break;
        }
        // The data, as it comes (a length that no chunk has costs no memory).
        uint32_t crc = tavrel_crc32(0, lead + 4, 4);
        const bool is_idat = memcmp(lead + 4, "IDAT", 4) == 0;
        data.clear();
        unsigned char part[65536];
        for (uint32_t left = length; left != 0 && ok;) {
            const size_t n = left < sizeof part ? left : sizeof part;
            if (!read_exact(in, part, n)) {
                ok = false;
                break;
            }
            crc = tavrel_crc32(crc, part, n);
            if (is_idat) {
                ok = header && !idat_over && inflate_into_rows(&z, part, n, &rows, &image->digest);
            } else {
                data.insert(data.end(), part, part + n);
            }
            left -= static_cast<uint32_t>(n);
        }
        unsigned char check[4];
        if (!ok || !read_exact(in, check, 4) || be32(check) != crc) {
            ok = false;
            break;
        }
        if (is_idat) {
            idat_seen = true;
            continue;
        }
        idat_over = idat_seen;
        if (!header) {
            // IHDR first, of an image that this program writes.
            header = memcmp(lead + 4, "IHDR", 4) == 0 && length == 13;
            if (!header) {
                ok = false;
                break;
            }
            rows.cols = be32(data.data());
            rows.rows = be32(data.data() + 4);
            rows.depth = data[8];
            rows.color_type = data[9];
            const bool rgb = rows.color_type == png_color_rgb && rows.depth == 8;
            const bool one = (rows.color_type == png_color_gray || rows.color_type == png_color_palette) &&
                             (rows.depth == 1 || rows.depth == 2 || rows.depth == 4 || rows.depth == 8);
            if ((!rgb && !one) || data[10] != 0 || data[11] != 0 || data[12] != 0 || rows.cols == 0 ||
                rows.rows == 0) {
                ok = false;
                break;
            }
            const uint64_t bits = uint64_t{rows.cols} * (rgb ? 24 : rows.depth);
            if (bits / 8 > 0x7FFFFFFFu) {
                ok = false;
                break;
            }
            rows.row_bytes = static_cast<size_t>((bits + 7) / 8);
            rows.pixel_bytes = rgb ? 3 : 1;
            // About 256 KiB of rows at once, at least one.
            const size_t per = std::max<size_t>(1, (size_t{1} << 18) / (rows.row_bytes + 1));
            rows.stage.assign(per * (rows.row_bytes + 1), 0);
            rows.above.assign(rows.row_bytes, 0);
            rows.rgb.assign(rgb ? 0 : size_t{rows.cols} * 3, 0);
            image->cols = rows.cols;
            image->rows = rows.rows;
        } else if (memcmp(lead + 4, "PLTE", 4) == 0) {
            if (idat_seen || length % 3 != 0 || length == 0 || length > 768) {
                ok = false;
                break;
            }
            rows.palette_size = length / 3;
            memcpy(rows.palette, data.data(), length);
        } else if (memcmp(lead + 4, "IEND", 4) == 0) {
            ok = length == 0 && stream_whole(z) && rows.done == rows.rows && fgetc(in) == EOF && !ferror(in);
            break;
        } else if ((lead[4] & 0x20) == 0) {
            ok = false; // a critical chunk of no image that this program writes
            break;
        }
    }
    inflateEnd(&z.inflater);
    return ok;
}

} // namespace

bool tav_read_image(FILE* in, TavImageRead* image)
{
    image->cols = 0;
    image->rows = 0;
    image->png = false;
    image->digest = TavDigest();
    const int first = fgetc(in);
    if (first == 0x89) {
        image->png = true;
        ungetc(first, in);
        return read_png(in, image);
    }
    const int second = fgetc(in);
    return first == 'P' && (second == '6' || second == '3') && read_ppm(in, second == '3', image);
}
