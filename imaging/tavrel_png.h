// What the PNG writer's files share (tavrel_png_stream.cpp writes the file
// and its stream, tavrel_png.cpp makes each row's bytes): how the rows are
// compressed, the state of one image, and the writer's entry points, which
// the layer's choice of writer calls (tavrel_image.cpp).
#ifndef GOULD2PPM_IMAGING_TAVREL_PNG_H
#define GOULD2PPM_IMAGING_TAVREL_PNG_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "imaging/tavrel.h"
#include "imaging/tavrel_deflate.h"
#include "imaging/tavrel_rows.h"


// How the rows are compressed, chosen by measuring scanned pages,
// photographs and drawings of several kinds (see docs/performance.md).
//
// Packed rows (gray of 1, 2 or 4 bits a pixel: drawings, mostly; and the
// indexes of a palette) go as they are, unfiltered, through zlib's
// matching: a drawing repeats from row to row, a row's bytes apart, and
// only that matching finds it.  Their bytes are an eighth of their pixels
// at one bit, so the matching costs little beside the rest of the work.
//
// What the matching should be is measured on the rows as they come, over
// each packed_look bytes in (measured on drawings of every kind, against
// the smallest files of other writers: see docs/performance.md).  Rows
// that deflate makes 12 or more times smaller (text, hatching) take level
// 7: cheap there, and up to a fifth smaller than level 6; 40 or more times
// (plans, flat colors: long runs and long repeats) level 9, whose longer
// search is still cheap on them and finds far more (a plan half the size
// of level 7's, a chart 17 percent smaller).  Others (lines at every
// angle, dither, halftones) are short matches, for which level 4 and
// zlib's filtered strategy come within 3 percent of the best writers in a
// third of level 6's time; except a halftone, whose
// dots repeat a screen's cell apart, further than level 4 looks: there
// level 6 is a quarter smaller.  So those rows are tried both ways, each
// trial_every-th look, on the last stage of rows, in a stream of the
// trial's own, and level 6 is taken where it saves at least 7 percent.
// The color types of IHDR that the writer writes (and reads back).
enum PngColorType {
    png_color_gray = 0,
    png_color_rgb = 2,
    png_color_palette = 3,
};

struct PackedSetting {
    int level;
    int strategy;
};
const PackedSetting packed_start = {6, Z_DEFAULT_STRATEGY};
const PackedSetting packed_long = {7, Z_DEFAULT_STRATEGY};
const PackedSetting packed_flat = {9, Z_DEFAULT_STRATEGY};
const unsigned long long_ratio = 12; // and more: packed_long
const unsigned long flat_ratio = 40; // and more: packed_flat
const PackedSetting packed_short = {4, Z_FILTERED};
const PackedSetting packed_far = {6, Z_DEFAULT_STRATEGY};
const uLong packed_look = 256 * 1024;
const unsigned trial_every = 4;
const int packed_mem_level = 8;

// Rows of a byte a sample (RGB, and 8-bit gray) take each row's best
// filter.  A scan's sensor noise leaves deflate few long matches to find,
// and Huffman codes alone give the smallest files in the least time; rows
// that the filter leaves mostly in runs (a drawing read from a pipe, a
// blank margin) code below a bit a byte only as runs of the byte before.
// The program's own coder (tavrel_deflate.cpp) writes them, each block in
// the least of its forms: its own codes, the fixed codes, or stored (noise,
// or what was compressed before it was scanned).  The rows' filter scores
// say which a row wants, runs or not; the coder changes when
// rows_to_change rows in a row say so.
const unsigned rows_to_change = 4;
// The level that the zlib header names for the rows of bytes: the default.
const int byte_level = 6;

// Rows of bytes that repeat further back than the byte before (a strip of
// rows over and over, a chart's bars, a scan pasted twice) go through
// zlib's matching, at byte_level, in the same stream: the coder hands its
// last bits over to zlib (deflatePrime), with the last stage as zlib's
// window, and zlib hands back at a byte's edge (Z_SYNC_FLUSH).  Which is
// coding them is tried on the last stage at each look, every packed_look
// bytes in (the first a quarter of that into an image of 1 MiB or more),
// both coders on it alone: zlib (at level 1, which is quick) where it
// makes that stage a third smaller than the own coder does, which long
// repeats do (short ones, a tenth smaller, cost three times the
// instructions for it), the own coder back where it makes it a tenth
// smaller than zlib does.  A trial that changes nothing waits twice as
// many looks as the one before (at most max_trial_wait), so that a scan
// pays for a few trials, not one a look.
const unsigned max_trial_wait = 63;

// Each row takes the filter whose output, on a sample of every
// filter_sample-th byte, has the fewest bits by its byte histogram: the
// measure of what the Huffman coding that follows makes of it.  The sample
// costs a few percent of the filtering itself, and chooses as the whole
// row would: every 13th byte of gray rows; of RGB rows, whose three samples
// a pixel tell the same, every 37th (0.2 percent larger on a photograph
// than every 13th, in a third of the instructions), where that is a sample
// of wide_sample_least bytes or more, rows of 2000 pixels or so: on
// narrower ones the sparse sample chose worse filters (0.9 percent larger
// at 1200 pixels), and it must still say whether a row is mostly runs.  A
// row of no more than filter_sample_gray bytes takes no filter.
const size_t filter_sample_gray = 13;
const size_t filter_sample_pixels = 37;
const size_t wide_sample_least = 160;
enum RowFilter { filter_none, filter_sub, filter_up, filter_average, filter_paeth, filter_count };

// Bytes of the zlib stream in one IDAT chunk, at most.
const size_t idat_size = 64 * 1024;

// PNG's limit on a side.
const uint32_t largest_side = 0x7FFFFFFFu;

struct PngImage {
    z_stream stream;          // packed rows' (own is false)
    bool stream_open = false;
    bool own = false;         // rows of bytes, through the program's own coder
    TavrelDeflater coder;     // ... which codes them so
    TavrelDeflateOut coded;   // what it has coded, for the IDAT chunks
    TavrelDeflateMode mode = tavrel_deflate_huffman; // how it codes them now
    uint64_t given = 0;       // bytes given to the coder
    uLong adler = 1;          // the zlib stream's check of them, for own
    uint32_t rows_left = 0;
    uint32_t maxval = 0;
    unsigned gray_bits = 0;   // 0: RGB; else gray of 1, 2, 4 or 8 bits a pixel
    unsigned palette_bits = 0; // else, of a palette: 1, 2, 4 or 8 bits an index
    TavColorTable palette;    // its colors, each with its index
    uint32_t last_color = 0;  // the color of the last pixel indexed, and its index
    unsigned char last_index = 0;
    size_t sample_bytes = 1;  // 1 or 2
    size_t row_bytes = 0;     // without the filter-type byte
    bool direct = false;      // rows go to the stage as they are, filter none:
                              // packed, or too short to choose a filter for
    unsigned char* raw = nullptr;   // this row's samples as bytes
    unsigned char* above = nullptr; // the row before, 0 before the first
    unsigned char* stage = nullptr; // filtered rows, each its filter-type byte first,
    size_t stage_size = 0;          // given to deflate when no other row fits
    size_t stage_fill = 0;
    PackedSetting setting = {0, 0};    // the stream's now
    PackedSetting short_setting = packed_short; // the last trial's choice
    unsigned looks = 0;                // looks at packed rows' ratio
    size_t last_staged = 0;            // the bytes of the stage last deflated
    z_stream trial;                    // packed rows tried another way
    bool trial_open = false;
    unsigned char* trial_out = nullptr;
    size_t trial_size = 0;
    uLong looked_in = 0;               // the stream's totals when packed rows
    uLong looked_out = 0;              // last chose their level
    unsigned votes = 0;                // rows in a row that want the other mode
    bool matching = false;             // rows of bytes through zlib now (stream, raw)
    bool match_open = false;           // stream made for them
    uint64_t byte_look_in = 0;         // given when rows of bytes were last looked at
    uint64_t image_bytes = 0;          // the image's filtered rows, all of them
    unsigned byte_trial_wait = 0;      // looks until the next trial
    unsigned byte_trial_gap = 0;       // ... after one that changed nothing
    std::unique_ptr<TavrelDeflater> trial_coder; // the own coder's trial
    TavrelDeflateOut trial_coded;
    unsigned char chunk[8 + idat_size + 4];
    size_t chunk_fill = 0; // bytes of the zlib stream in chunk
};

const uint64_t palette_pixels = 1000000; // the least for a palette of 8 bits
// The most colors that a palette of an image of cols x rows holds: 16 (4
// bits) below palette_pixels, 256 from there on.
unsigned tavrel_png_palette_most(uint32_t cols, uint32_t rows);

// Filtered rows are given to deflate this many bytes at a time, at least,
// so that a narrow image does not pay a deflate call a row.
const size_t stage_bytes = 32 * 1024;

// The PNG writer's entry points.  The header of a cols x rows image (an
// image that PNG cannot hold is reported before anything is written),
// after which each row is written as it comes, as Pixels or as bytes in a
// room of the writer's (nullptr when it takes no rows of that form); the
// last row ends the file.  tavrel_png_release lets go of what an image
// holds, whole or not.
void tavrel_png_header(PngImage& png, FILE* out, uint32_t cols, uint32_t rows, uint32_t maxval, bool gray,
                       const unsigned char* levels, const uint32_t* colors, unsigned color_count);
void tavrel_png_row(PngImage& png, FILE* out, const Pixel* row, uint32_t cols);
unsigned char* tavrel_png_row_room(PngImage& png, TavrelRowSpace* space, FILE* out, TavRowForm form, uint32_t cols,
                                   uint32_t* rows);
void tavrel_png_rows_written(PngImage& png, const TavrelRowSpace& space, FILE* out);
// Rows of bytes filtered straight from where they stand, the last of them
// kept as the row above the next; false, and nothing taken, where the rows
// are not filtered so (tav_write_rows).
bool tavrel_png_rows_from(PngImage& png, FILE* out, TavRowForm form, const unsigned char* bytes, uint32_t cols,
                          uint32_t rows);
void tavrel_png_release(PngImage& png);

// What the rows (tavrel_png.cpp) ask of the stream (tavrel_png_stream.cpp):
// the stage given to the stream when no other row fits (and the packed
// rows' setting chosen again); the rows of bytes' coding changed; and,
// after the last row, the end of the stream and of the file.
void tavrel_png_deflate_stage(PngImage& png, FILE* out);
void tavrel_png_change_mode(PngImage& png, FILE* out, TavrelDeflateMode mode);
void tavrel_png_finish(PngImage& png, FILE* out);

#endif
