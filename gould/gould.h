// Reader of the image files written by Gould scanners.
//
// read_gould_header decodes the header and leaves the stream at the first
// byte of pixel data; read_gould_pixel, the reader's defined operation,
// then gives the pixels one at a time, rows top first, each row left to
// right, and read_gould_row and read_gould_row_bytes give a row (or many)
// at once, as the same calls one a pixel would, each given the reader's
// state (GouldReader).  The conversion reads the stream forwards only, so
// it may be a pipe; the exceptions are the first looks at a gray image's
// levels and at a color image's colors (gould_gray_levels, gould_colors),
// which read a regular file's pixel data and then either keep it, when it
// took one read, or seek back to its start.
#ifndef GOULD2PPM_GOULD_GOULD_H
#define GOULD2PPM_GOULD_GOULD_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "imaging/tavrel.h"

struct GouldHeader {
    uint32_t cols;                // image width in pixels
    uint32_t rows;                // image height in lines
    uint32_t bytes_per_line;      // bytes in one line of the file
    uint32_t bits_per_pixel;      // as stored, never replaced
    uint32_t fallback_color_type; // color type when bits_per_pixel < 8
    uint64_t header_bytes;        // its blocks' bytes: where the pixel data starts
};

// Reads and decodes the header.  A short or unusable header is a fatal
// report; nothing has been written by then.
GouldHeader read_gould_header(FILE* in);

// The same without the report: the header, how many 512-byte blocks it
// has, and the problem that read_gould_header would report (nullptr when
// there is none), with the system's reason for a failed read.
struct GouldHeaderCheck {
    GouldHeader header;
    uint32_t header_blocks;
    const char* problem;
    int error;
};
GouldHeaderCheck inspect_gould_header(FILE* in);

// The bytes of pixel data that the image takes (rows of cols pixels of the
// color type's size; 0 for color type 0), at most UINT64_MAX.
uint64_t gould_pixel_data_size(const GouldHeader& header);

// How a pixel's bytes map to samples: bits_per_pixel / 8, or the header's
// fallback color type when that is 0.  Type 0 has no pixels; 1 is gray from
// one byte; 2 is red, then green twice, from two bytes; every other value
// is red, green, blue from three bytes.
uint32_t color_type(const GouldHeader& header);

// The color types by name; every type from gould_color_rgb up is RGB.
const uint32_t gould_color_none = 0;
const uint32_t gould_color_gray = 1;
const uint32_t gould_color_two_byte = 2;
const uint32_t gould_color_rgb = 3;

// Where a pixel's samples come from, for a color type other than 0:
//
//   color type   bytes   red  green  blue
//   1                1     1      1     1    gray
//   2                2     1      2     2
//   3 and above      3     1      2     3
//
// Red is always the pixel's first byte; these give the offsets of the
// bytes that green and blue take.  The pixel loop uses them rather than a
// branch on the type, so one loop serves every type.
constexpr size_t gould_green_offset(uint32_t type)
{
    return type == gould_color_gray ? 0 : 1;
}

constexpr size_t gould_blue_offset(uint32_t type)
{
    return type == gould_color_gray ? 0 : type == gould_color_two_byte ? 1 : 2;
}

// Bytes read per pixel of a color type other than 0.
constexpr size_t gould_pixel_size(uint32_t type)
{
    return gould_blue_offset(type) + 1;
}

// The most bytes that a pixel of any color type takes.
constexpr size_t gould_max_pixel_size = 3;
static_assert(gould_pixel_size(gould_color_gray) == 1 && gould_pixel_size(gould_color_two_byte) == 2 &&
                  gould_pixel_size(gould_color_rgb) == gould_max_pixel_size &&
                  gould_pixel_size(UINT32_MAX) == gould_max_pixel_size,
              "the table above: 1, 2, then 3 bytes for every larger type");

// The state of one image's pixel data as it is read, a value of its own
// that every call below is given: the stream, the reader's buffer, filled
// in large reads from it, and how far the data has come.  next is the first
// byte not yet taken; while next is below stop, at least
// gould_max_pixel_size bytes are left, a whole pixel of any type.
const size_t gould_buffer_size = 128 * 1024;
struct GouldReader {
    FILE* in = nullptr;
    const unsigned char* next = nullptr;
    const unsigned char* stop = nullptr;
    const unsigned char* end = nullptr;      // of the bytes in the buffer
    std::unique_ptr<unsigned char[]> buffer; // gould_buffer_size bytes
    uint64_t stream_left = 0; // pixel bytes of the image not yet read from the stream
    uint64_t delivered = 0;   // pixel bytes read from the stream so far
    uint64_t row_bytes = 0;   // pixel bytes in one row
    uint32_t image_rows = 0;  // rows of the image, for the report of an early end
    bool stream_ended = false; // the stream gave out; every further byte is 0
    // Where the pixel data ended, when it ended before the image's last
    // pixel: the row (counted from 1), and the read error (0 when the
    // stream simply ended).
    bool ended_early = false;
    uint32_t end_row = 0;
    int end_error = 0;
};

// Sets up a reader for the pixel data of the image of `header`, which
// starts where `in` stands (read_gould_header leaves it there).
void gould_start_pixels(GouldReader* reader, FILE* in, const GouldHeader& header);

[[noreturn]] void gould_report_color_type();
const unsigned char* gould_pixel_buffer_refill(GouldReader* reader, uint32_t type);

// The next pixel of the image.  Color type 0 is a fatal report.  Once the
// stream has ended, missing bytes read as 0; check_gould_pixel_data_end
// reports afterwards that this happened.
inline Pixel read_gould_pixel(GouldReader* reader, uint32_t type)
{
    if (type == gould_color_none) {
        gould_report_color_type();
    }
    const unsigned char* bytes = reader->next;
    if (bytes >= reader->stop) {
        bytes = gould_pixel_buffer_refill(reader, type);
    }
    const size_t green = gould_green_offset(type);
    const size_t blue = gould_blue_offset(type);
    reader->next = bytes + blue + 1;
    return Pixel{bytes[0], bytes[green], bytes[blue]};
}

// The next cols pixels of the image into row: the pixels that cols calls of
// read_gould_pixel would give, and the reader's state after them, alike
// (a test holds the two equal for every color type, at the buffer's edges
// and at an early end); but each run of whole pixels in the buffer is
// taken at once, by a loop of the color type's own.  Color type 0 is a
// fatal report when the row has pixels.
void read_gould_row(GouldReader* reader, uint32_t type, Pixel* row, uint32_t cols);

// For a color type of one byte a pixel (gray) or three (3 and above), the
// same row as its pixel data's own bytes, into `to`: a gray pixel's one
// sample, or an RGB pixel's red, green and blue.  They are read_gould_row's
// samples (a test holds them so), for rows that need no Pixels: a raw PPM
// row of RGB, a gray PNG row.
void read_gould_row_bytes(GouldReader* reader, uint32_t type, unsigned char* to, uint32_t cols);

// The same bytes where the reader holds them: the next rows of `cols`
// pixels that stand whole in its buffer, at most *rows of them (*rows is
// lowered to those), or nullptr when not even one does (then
// read_gould_row_bytes gives the next row).  They stay there until
// gould_take_rows takes them, which must come before any other read.
const unsigned char* gould_rows_held(const GouldReader* reader, uint32_t type, uint32_t cols, uint32_t* rows);
void gould_take_rows(GouldReader* reader, uint32_t type, uint32_t cols, uint32_t rows);

// A first look at a gray image's pixel bytes (color type 1), straight from
// a regular file, before its conversion: sets levels[v] for each sample
// value v that the image holds (0 too, for the zeros that pad a file that
// ends early), and leaves the stream where it stood, at the first byte of
// pixel data.  The look stops once 17 values have been seen, which no gray
// of fewer than 8 bits holds.  False, with nothing read, for another color
// type or a stream that cannot be read twice (a pipe, a terminal); a stream
// that cannot be moved back is a fatal report.
bool gould_gray_levels(GouldReader* reader, const GouldHeader& header, unsigned char levels[256]);

// The same first look at a color image's pixels (color type 2 or more):
// the colors that it holds, 0xRRGGBB each, in ascending order, into colors
// and their number into *count, when there are 256 or fewer (black too,
// for the zeros that pad a file that ends early) and, where more than
// `worth` (1 to 256) of them are found, every one is a gray.  The look
// stops at the first color past those.  False for another color type, a
// stream that cannot be read twice, or more colors.
bool gould_colors(GouldReader* reader, const GouldHeader& header, unsigned worth, uint32_t colors[256], unsigned* count);

// Called once the image has been written: when its pixel data ended before
// the last pixel, reports "gould pixel data ends early in row R of N", with
// the system's reason after a read error.
void check_gould_pixel_data_end(const GouldReader& reader);

// Before any pixel is read, for a conversion that publishes only a whole
// image (a batch's): when the stream is a regular file that holds fewer
// bytes than the image's pixel data, the same report as
// check_gould_pixel_data_end's, at once, in a time that does not grow with
// the size that the header claims.
void check_gould_pixel_data_length(FILE* in, const GouldHeader& header);

#endif
