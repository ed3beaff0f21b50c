// The image-library layer that gould2ppm stands on: command-line start-up,
// usage and fatal reports, opening the input, one pixel row, and PPM output.
//
// Every report goes to standard error as "gould2ppm: <text>" and ends the
// program with status 1.  No operation here returns a failure to its caller.
#ifndef GOULD2PPM_IMAGING_TAVREL_H
#define GOULD2PPM_IMAGING_TAVREL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One pixel: red, green and blue samples, each 0..255 in this program.
struct Pixel {
    uint32_t r;
    uint32_t g;
    uint32_t b;
};

// One row of pixels, obtained once from tav_alloc_row.
typedef Pixel* PixelRow;

// Takes the layer's own arguments out of argv, in place, and lowers *argc:
//   --help     usage and options on standard output, exit 0
//   --version  name and version on standard output, exit 0
//   --plain    write plain (text) PPM, P3, instead of raw P6
//   --         end of options; every later argument is kept as it is
// Any other argument that starts with '-' (but "-" alone) is reported as an
// unknown option.  Must be called before anything else.
void tav_init(int* argc, char** argv);

// Reports "usage: gould2ppm <synopsis>" and ends the program.
[[noreturn]] void tav_usage(const char* synopsis);

// Reports "gould2ppm: <message>" and ends the program.
[[noreturn]] void tav_error(const char* message);

// Opens a file for reading in binary mode; "-" is standard input.  A file
// that cannot be opened, or a directory, is reported and ends the program.
FILE* tav_open_read(const char* path);

// Storage for cols pixels of pixel_size bytes each.  A size that overflows,
// or an allocation that fails, is reported and ends the program.  A row of
// 0 pixels is valid.
PixelRow tav_alloc_row(uint32_t cols, size_t pixel_size);

// PPM header and rows.  force_plain, or --plain on the command line, selects
// the plain form.  A failed write is reported and ends the program.
void tav_write_ppm_header(FILE* out, uint32_t cols, uint32_t rows,
                          uint32_t maxval, int force_plain);
void tav_write_ppm_row(FILE* out, const Pixel* row, uint32_t cols,
                       uint32_t maxval, int force_plain);

// Closes a stream.  For an output stream, a failed flush or close is
// reported and ends the program.
void tav_close(FILE* stream);

// Caps on the work of one run, for harnesses that feed the converter
// hostile input in a loop: a row larger than max_row_bytes, or output
// beyond max_output_bytes, is a fatal report.  0 means no cap (the default).
void tav_set_limits(uint64_t max_row_bytes, uint64_t max_output_bytes);

// Ends the program with the given status.  The command's build exits; a
// harness build may link a version that unwinds back to its caller instead.
[[noreturn]] void tav_end(int status);

#endif
