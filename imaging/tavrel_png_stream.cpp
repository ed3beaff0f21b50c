// The PNG writer's file and stream: its chunks, the header, and the zlib
// stream of its rows with the settings that it chooses as they come (the
// rows themselves are tavrel_png.cpp's).  The writer writes the image that
// the layer's choice gives it, as a PNG file that any viewer opens.  Rows are filtered as they arrive and staged, and
// the stage goes to deflate 32 KiB at a time (the writer's own coder for
// rows of bytes, zlib for packed rows), so memory holds two rows, the stage
// and the coder's state whatever the size of the image.
//
// The file, all numbers big-endian:
//
//   offset  bytes  what
//   0       8      signature 89 50 4E 47 0D 0A 1A 0A
//   8       25     IHDR: length 13, "IHDR", width (4), height (4),
//                  bit depth (1: 8 or 16 for RGB; 1, 2, 4 or 8 for gray
//                  and for a palette), color type (1: 2, RGB; 0, gray; 3,
//                  a palette), compression, filter, interlace (1 each: 0),
//                  CRC (4)
//   33      ...    for color type 3 only, PLTE: length (3 a color), "PLTE",
//                  each color's red, green and blue (1 each), in ascending
//                  order of 0xRRGGBB, CRC (4)
//   ...     ...    IDAT chunks: length (4), "IDAT", at most idat_size
//                  bytes of the zlib stream, CRC (4)
//   ...     12     IEND: length 0, "IEND", CRC (4)
//
// The CRC of a chunk covers its type and its data.  The zlib stream holds,
// for each row, one filter-type byte and the row's samples, filtered: RGB,
// 3 a pixel, each one byte, or two with the most significant first; gray,
// one byte a pixel, or 8, 4 or 2 pixels a byte, the leftmost in the high
// bits, the last byte padded with zero bits; a palette's indexes packed as
// gray's, unfiltered.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "imaging/simd.h"
#include "imaging/tavrel_check.h"
#include "imaging/tavrel_deflate.h"
#include "imaging/tavrel_layer.h"
#include "imaging/tavrel_png.h"

namespace {

void put32(unsigned char* to, uint32_t value)
{
    to[0] = static_cast<unsigned char>(value >> 24);
    to[1] = static_cast<unsigned char>(value >> 16);
    to[2] = static_cast<unsigned char>(value >> 8);
    to[3] = static_cast<unsigned char>(value);
}

// Writes a chunk whose data stands at `chunk` + 8, with room for its CRC
// after it.
void write_chunk(FILE* out, unsigned char* chunk, const char* type, size_t length)
{
    put32(chunk, static_cast<uint32_t>(length));
    memcpy(chunk + 4, type, 4);
    put32(chunk + 8 + length, tavrel_crc32(0, chunk + 4, length + 4));
    tavrel_output_write(out, chunk, 8 + length + 4);
}

// Bytes of the image's zlib stream, into its IDAT chunks.
void stream_bytes(PngImage& png, FILE* out, const unsigned char* bytes, size_t n)
{
    while (n > 0) {
        const size_t take = n < idat_size - png.chunk_fill ? n : idat_size - png.chunk_fill;
        memcpy(png.chunk + 8 + png.chunk_fill, bytes, take);
        png.chunk_fill += take;
        bytes += take;
        n -= take;
        if (png.chunk_fill == idat_size) {
            write_chunk(out, png.chunk, "IDAT", png.chunk_fill);
            png.chunk_fill = 0;
        }
    }
}

// Deflates what stream's input holds, writing each IDAT chunk as it fills;
// with Z_BLOCK, to the end of a block; with Z_SYNC_FLUSH, to a byte's
// edge; with Z_FINISH, to the end of the stream and, but for rows of bytes
// (whose check follows), the last chunk.
void deflate_into_chunks(PngImage& png, FILE* out, int flush)
{
    for (;;) {
        png.stream.next_out = png.chunk + 8 + png.chunk_fill;
        png.stream.avail_out = static_cast<uInt>(idat_size - png.chunk_fill);
        const int result = deflate(&png.stream, flush);
        png.chunk_fill = idat_size - png.stream.avail_out;
        if (result == Z_STREAM_ERROR) {
            tav_error("png compression failed");
        }
        if (png.chunk_fill == idat_size || (result == Z_STREAM_END && png.chunk_fill != 0 && !png.own)) {
            write_chunk(out, png.chunk, "IDAT", png.chunk_fill);
            png.chunk_fill = 0;
        }
        if (result == Z_STREAM_END || (flush != Z_FINISH && png.stream.avail_in == 0 &&
                                       png.stream.avail_out != 0)) {
            return;
        }
    }
}

// Gives the coder the staged rows; with Z_FINISH, the end of the stream
// and its last chunk.  zlib takes at most 4 GiB at a time.
void deflate_stage(PngImage& png, FILE* out, int flush)
{
    png.given += png.stage_fill;
    if (png.own) {
        png.adler = tavrel_adler32(static_cast<uint32_t>(png.adler), png.stage, png.stage_fill);
        if (png.matching) {
            png.stream.next_in = png.stage;
            png.stream.avail_in = static_cast<uInt>(png.stage_fill); // at most a row and 32 KiB
            deflate_into_chunks(png, out, flush == Z_FINISH ? Z_FINISH : Z_NO_FLUSH);
        } else {
            tavrel_deflate(&png.coder, &png.coded, png.stage, png.stage_fill, png.mode);
            if (flush == Z_FINISH) {
                tavrel_deflate_finish(&png.coder, &png.coded);
            }
            stream_bytes(png, out, png.coded.bytes.get(), png.coded.fill);
            png.coded.fill = 0;
        }
        png.last_staged = png.stage_fill;
        png.stage_fill = 0;
        if (flush == Z_FINISH) {
            unsigned char check[4];
            put32(check, static_cast<uint32_t>(png.adler));
            stream_bytes(png, out, check, 4);
            if (png.chunk_fill != 0) {
                write_chunk(out, png.chunk, "IDAT", png.chunk_fill);
                png.chunk_fill = 0;
            }
        }
        return;
    }
    size_t done = 0;
    do {
        const size_t n = png.stage_fill - done < (size_t{1} << 30) ? png.stage_fill - done : size_t{1} << 30;
        png.stream.next_in = png.stage + done;
        png.stream.avail_in = static_cast<uInt>(n);
        done += n;
        deflate_into_chunks(png, out, done == png.stage_fill ? flush : Z_NO_FLUSH);
    } while (done != png.stage_fill);
    png.last_staged = png.stage_fill;
    png.stage_fill = 0;
}

// Packed rows' setting from here on, for the rows staged on: zlib ends the
// block of those before them.
void change_setting(PngImage& png, FILE* out, PackedSetting setting)
{
    deflate_stage(png, out, Z_BLOCK);
    png.stream.next_out = png.chunk + 8 + png.chunk_fill;
    png.stream.avail_out = static_cast<uInt>(idat_size - png.chunk_fill);
    if (deflateParams(&png.stream, setting.level, setting.strategy) != Z_OK) {
        tav_error("png compression failed");
    }
    png.chunk_fill = idat_size - png.stream.avail_out;
    png.setting = setting;
    png.looked_in = 0;
    png.looked_out = 0;
}

// The bytes that the last stage of rows deflates to, alone, in a setting.
size_t trial_bytes(PngImage& png, PackedSetting setting)
{
    if (!png.trial_open) {
        memset(&png.trial, 0, sizeof png.trial);
        if (deflateInit2(&png.trial, setting.level, Z_DEFLATED, 15, packed_mem_level, setting.strategy) != Z_OK) {
            tav_error("out of memory for png compression");
        }
        png.trial_open = true;
        png.trial_size = deflateBound(&png.trial, static_cast<uLong>(png.stage_size));
        png.trial_out = static_cast<unsigned char*>(malloc(png.trial_size));
        if (png.trial_out == nullptr) {
            tav_error("out of memory for png compression");
        }
    } else if (deflateReset(&png.trial) != Z_OK ||
               deflateParams(&png.trial, setting.level, setting.strategy) != Z_OK) {
        tav_error("png compression failed");
    }
    png.trial.next_in = png.stage;
    png.trial.avail_in = static_cast<uInt>(png.last_staged);
    png.trial.next_out = png.trial_out;
    png.trial.avail_out = static_cast<uInt>(png.trial_size);
    if (deflate(&png.trial, Z_FINISH) != Z_STREAM_END) {
        tav_error("png compression failed");
    }
    return png.trial_size - png.trial.avail_out;
}

// The bytes that the own coder makes of the last stage of rows, alone.
size_t own_trial_bytes(PngImage& png)
{
    if (!png.trial_coder) {
        png.trial_coder.reset(new TavrelDeflater);
    }
    tavrel_deflate_begin(png.trial_coder.get());
    png.trial_coded.fill = 0;
    tavrel_deflate(png.trial_coder.get(), &png.trial_coded, png.stage, png.last_staged, png.mode);
    tavrel_deflate_finish(png.trial_coder.get(), &png.trial_coded);
    return png.trial_coded.fill;
}

// Rows of bytes from the next stage on through zlib's matching: the own
// coder's block ends, its last bits go first in zlib's, and the last stage
// is zlib's window.
void hand_to_zlib(PngImage& png, FILE* out)
{
    uint32_t bits = 0;
    unsigned count = 0;
    tavrel_deflate_hand_over(&png.coder, &png.coded, &bits, &count);
    stream_bytes(png, out, png.coded.bytes.get(), png.coded.fill);
    png.coded.fill = 0;
    if (!png.match_open) {
        memset(&png.stream, 0, sizeof png.stream);
        if (deflateInit2(&png.stream, byte_level, Z_DEFLATED, -15, packed_mem_level, Z_DEFAULT_STRATEGY) != Z_OK) {
            tav_error("out of memory for png compression");
        }
        png.match_open = true;
    } else if (deflateReset(&png.stream) != Z_OK) {
        tav_error("png compression failed");
    }
    const size_t window = png.last_staged < 32768 ? png.last_staged : 32768;
    if (deflateSetDictionary(&png.stream, png.stage + png.last_staged - window, static_cast<uInt>(window)) != Z_OK ||
        deflatePrime(&png.stream, static_cast<int>(count), static_cast<int>(bits)) != Z_OK) {
        tav_error("png compression failed");
    }
    png.matching = true;
}

// ... and back to the own coder, from a byte's edge.
void hand_to_own(PngImage& png, FILE* out)
{
    png.stream.next_in = png.stage;
    png.stream.avail_in = 0;
    deflate_into_chunks(png, out, Z_SYNC_FLUSH);
    tavrel_deflate_begin(&png.coder);
    png.matching = false;
}

// Rows of bytes: whether own coder or zlib's matching codes the next
// stages, tried on the last one at a look (tavrel_png.h).
void choose_byte_coder(PngImage& png, FILE* out)
{
    // The first look comes early in a large image, where a trial costs
    // little beside it; a small one is mostly through when it comes.
    const uint64_t in = png.given - png.byte_look_in;
    const uint64_t first = png.image_bytes >= 4 * uint64_t{packed_look} ? packed_look / 4 : packed_look;
    if (in < (png.byte_look_in == 0 ? first : packed_look) || png.last_staged == 0) {
        return;
    }
    png.byte_look_in = png.given;
    if (png.byte_trial_wait != 0) {
        --png.byte_trial_wait;
        return;
    }
    // Both coders on the last stage alone: zlib as it would start, fast,
    // against the own coder; or as it goes on, at its level.
    const uint64_t own = own_trial_bytes(png);
    const uint64_t matched = trial_bytes(png, PackedSetting{png.matching ? byte_level : 1, Z_DEFAULT_STRATEGY});
    const bool change = png.matching ? own * 10 < matched * 9 : matched * 3 < own * 2;
    if (!change) {
        png.byte_trial_gap = png.byte_trial_gap * 2 + 1 < max_trial_wait ? png.byte_trial_gap * 2 + 1 : max_trial_wait;
        png.byte_trial_wait = png.byte_trial_gap;
        return;
    }
    png.byte_trial_gap = 0;
    if (png.matching) {
        hand_to_own(png, out);
    } else {
        hand_to_zlib(png, out);
    }
}

// How the program's own coder codes rows of bytes from here on: it has the
// rows staged so far as they were, then takes runs or not from the next
// row on, in the same block.
void change_mode(PngImage& png, FILE* out, TavrelDeflateMode mode)
{
    deflate_stage(png, out, Z_NO_FLUSH);
    png.mode = mode;
}

// Packed rows: the setting that their ratio calls for, over the last
// packed_look bytes in (or more: it is looked at after each stage), and
// first over a quarter of that; for short matches, the last trial's.
void choose_packed_setting(PngImage& png, FILE* out)
{
    const uLong in = png.stream.total_in - png.looked_in;
    if (in < (png.looked_in == 0 ? packed_look / 4 : packed_look)) {
        return;
    }
    const uLong ratio = in / (png.stream.total_out - png.looked_out + 1);
    png.looked_in = png.stream.total_in;
    png.looked_out = png.stream.total_out;
    PackedSetting setting = ratio >= flat_ratio ? packed_flat : packed_long;
    if (ratio < long_ratio) {
        if (png.looks % trial_every == 0 && png.last_staged != 0) {
            const size_t near = trial_bytes(png, packed_short);
            const size_t far = trial_bytes(png, packed_far);
            png.short_setting = far * 100 < near * 93 ? packed_far : packed_short;
        }
        ++png.looks;
        setting = png.short_setting;
    }
    if (setting.level != png.setting.level || setting.strategy != png.setting.strategy) {
        change_setting(png, out, setting);
    }
}

void close_stream(PngImage& png)
{
    if (png.trial_open) {
        deflateEnd(&png.trial);
        free(png.trial_out);
        png.trial_out = nullptr;
        png.trial_open = false;
    }
    if (png.stream_open) {
        if (!png.own || png.match_open) {
            deflateEnd(&png.stream);
        }
        png.stream_open = false;
        png.match_open = false;
    }
}

} // namespace

// The fewest bits a gray pixel takes for the sample values that an image
// holds (levels: 256 flags), when its maxval is 255: 1 for 0 and 255 alone,
// 2 for multiples of 85, 4 for multiples of 17, else 8.  nullptr: 8.
unsigned gray_bits_for(const unsigned char* levels)
{
    if (levels == nullptr) {
        return 8;
    }
    unsigned bits = 1;
    for (unsigned v = 0; v < 256; ++v) {
        if (levels[v] != 0) {
            const unsigned need = v % 255 == 0 ? 1 : v % 85 == 0 ? 2 : v % 17 == 0 ? 4 : 8;
            bits = need > bits ? need : bits;
        }
    }
    return bits;
}

unsigned tavrel_png_palette_most(uint32_t cols, uint32_t rows)
{
    return uint64_t{cols} * rows >= palette_pixels ? 256 : 16;
}

void tavrel_png_header(PngImage& png, FILE* out, uint32_t cols, uint32_t rows, uint32_t maxval, bool gray,
                       const unsigned char* levels, const uint32_t* colors, unsigned color_count)
{
    if (cols == 0 || rows == 0) {
        tav_fail(tav_reason_too_large, 0, "image of %lu x %lu pixels is empty: png cannot hold it", static_cast<unsigned long>(cols),
                   static_cast<unsigned long>(rows));
    }
    if (cols > largest_side || rows > largest_side) {
        tav_fail(tav_reason_too_large, 0, "a png image cannot be %lu x %lu pixels: each side must be 1 to %lu",
                   static_cast<unsigned long>(cols), static_cast<unsigned long>(rows),
                   static_cast<unsigned long>(largest_side));
    }
    close_stream(png);
    // A color image whose every color is a gray is written as gray: a
    // third of the bytes, or fewer bits, where a palette would index it.
    unsigned char gray_levels[256];
    if (!gray && maxval == 255 && color_count != 0) {
        memset(gray_levels, 0, sizeof gray_levels);
        bool all_gray = true;
        for (unsigned i = 0; i < color_count && all_gray; ++i) {
            all_gray = tav_color_is_gray(colors[i]);
            gray_levels[colors[i] & 0xFF] = 1;
        }
        if (all_gray) {
            gray = true;
            levels = gray_levels;
        }
    }
    png.maxval = maxval;
    png.sample_bytes = maxval <= 255 ? 1 : 2;
    // Gray rows of maxval 255 take one sample a pixel, or fewer bits.
    png.gray_bits = gray && maxval == 255 ? gray_bits_for(levels) : 0;
    // Colors of maxval 255, 256 or fewer, a palette of the fewest bits:
    // 16 or fewer always, packed; more where the image is large enough for
    // the matching of its indexes to pay for the palette's bytes and to
    // beat the rows of bytes' own coder (on a small card of 167 colors and
    // gradients, 19,200 pixels, the palette was half again as large).
    png.palette_bits = 0;
    if (png.gray_bits == 0 && maxval == 255 && color_count != 0 && color_count <= tavrel_png_palette_most(cols, rows)) {
        png.palette_bits = color_count <= 2 ? 1 : color_count <= 4 ? 2 : color_count <= 16 ? 4 : 8;
        tav_colors_clear(&png.palette);
        for (unsigned i = 0; i < color_count; ++i) {
            tav_colors_add(&png.palette, colors[i]); // index i
        }
        png.last_color = colors[0];
        png.last_index = 0;
    }
    png.rows_left = rows;
    const size_t samples = png.gray_bits != 0 || png.palette_bits != 0 ? 1 : 3;
    if (cols > (SIZE_MAX - 1) / (samples * png.sample_bytes)) {
        tav_fail(tav_reason_too_large, 0, "cannot allocate a png row of %lu pixels: too large for this system",
                   static_cast<unsigned long>(cols));
    }
    const unsigned index_bits = png.gray_bits != 0 ? png.gray_bits : png.palette_bits;
    png.row_bytes = index_bits != 0 ? (size_t{cols} * index_bits + 7) / 8 : size_t{cols} * 3 * png.sample_bytes;
    png.direct = (png.gray_bits != 0 && png.gray_bits < 8) || png.palette_bits != 0 || png.row_bytes <= filter_sample_gray;
    free(png.raw);
    free(png.above);
    png.raw = static_cast<unsigned char*>(malloc(png.row_bytes != 0 ? png.row_bytes : 1));
    png.above = static_cast<unsigned char*>(calloc(png.row_bytes != 0 ? png.row_bytes : 1, 1));
    free(png.stage);
    png.stage_size = png.row_bytes + 1 > stage_bytes ? png.row_bytes + 1 : stage_bytes;
    png.stage = static_cast<unsigned char*>(malloc(png.stage_size));
    png.stage_fill = 0;
    png.votes = 0;
    // Packed rows, and a palette's indexes, go through zlib's matching;
    // rows of bytes through the program's own coder, which starts as for a
    // scan, Huffman codes alone.
    png.own = png.palette_bits == 0 && (png.gray_bits == 0 || png.gray_bits == 8);
    png.mode = tavrel_deflate_huffman;
    const PackedSetting setting = png.own ? PackedSetting{byte_level, Z_DEFAULT_STRATEGY} : packed_start;
    png.setting = setting;
    png.short_setting = packed_short;
    png.looks = 0;
    png.last_staged = 0;
    png.looked_in = 0;
    png.looked_out = 0;
    png.given = 0;
    png.matching = false;
    png.byte_look_in = 0;
    png.image_bytes = uint64_t{rows} * (png.row_bytes + 1);
    png.byte_trial_wait = 0;
    png.byte_trial_gap = 0;
    png.adler = adler32(0, nullptr, 0);
    memset(&png.stream, 0, sizeof png.stream);
    if (png.raw == nullptr || png.above == nullptr || png.stage == nullptr ||
        (!png.own && deflateInit2(&png.stream, setting.level, Z_DEFLATED, 15, packed_mem_level, setting.strategy) != Z_OK)) {
        tav_fail(tav_reason_too_large, 0, "out of memory for a png row of %lu pixels", static_cast<unsigned long>(cols));
    }
    png.stream_open = true;
    png.chunk_fill = 0;
    if (png.own) {
        // The zlib header: deflate with a 32 KiB window, the default level.
        static const unsigned char zlib_header[2] = {0x78, 0x9C};
        tavrel_deflate_begin(&png.coder);
        stream_bytes(png, out, zlib_header, 2);
    }

    tavrel_output_begin();
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    tavrel_output_write(out, signature, sizeof signature);
    unsigned char ihdr[8 + 13 + 4];
    put32(ihdr + 8, cols);
    put32(ihdr + 12, rows);
    ihdr[16] = static_cast<unsigned char>(index_bits != 0 ? index_bits : 8 * png.sample_bytes);
    ihdr[17] = png.gray_bits != 0 ? png_color_gray : png.palette_bits != 0 ? png_color_palette : png_color_rgb;
    ihdr[18] = 0;
    ihdr[19] = 0;
    ihdr[20] = 0;
    write_chunk(out, ihdr, "IHDR", 13);
    if (png.palette_bits != 0) {
        unsigned char plte[8 + 3 * 256 + 4];
        for (unsigned i = 0; i < color_count; ++i) {
            plte[8 + 3 * i] = static_cast<unsigned char>(colors[i] >> 16);
            plte[8 + 3 * i + 1] = static_cast<unsigned char>(colors[i] >> 8);
            plte[8 + 3 * i + 2] = static_cast<unsigned char>(colors[i]);
        }
        write_chunk(out, plte, "PLTE", 3 * size_t{color_count});
    }
}

void tavrel_png_release(PngImage& png)
{
    close_stream(png);
    free(png.raw);
    free(png.above);
    free(png.stage);
    png.raw = nullptr;
    png.above = nullptr;
    png.stage = nullptr;
}

void tavrel_png_deflate_stage(PngImage& png, FILE* out)
{
    deflate_stage(png, out, Z_NO_FLUSH);
    if (png.own) {
        choose_byte_coder(png, out);
    } else {
        choose_packed_setting(png, out);
    }
}

void tavrel_png_change_mode(PngImage& png, FILE* out, TavrelDeflateMode mode)
{
    change_mode(png, out, mode);
}

void tavrel_png_finish(PngImage& png, FILE* out)
{
    deflate_stage(png, out, Z_FINISH);
    close_stream(png);
    unsigned char iend[8 + 4];
    write_chunk(out, iend, "IEND", 0);
}
