// What the files of the image layer share with one another, and with
// nothing outside it: the layer's state (TavrelRun: its settings, what
// outlives a run, and the conversion under way, a TavrelContext), and the
// few operations that one job of the layer lends another.  What one file
// alone needs stays in that file; the output file is the platform's
// (platform/platform.h), and the command line and a batch's plan the
// command's (converter/).  The command, the fuzz targets and the tests
// include imaging/tavrel.h only.
//
//   tavrel_start.cpp     the program's name, start-up, and tav_init
//   tavrel_report.cpp    every report, the progress line, and the end of a
//                        failed run
//   tavrel_input.cpp     opening the input
//   tavrel_row.cpp       the pixel row, and the caps of a harness
//   tavrel_output.cpp    the output buffer, the -o file and its publishing,
//                        and a fresh context for each run
//   tavrel_image.cpp     the writer chosen once, by the format: the header,
//                        the rows as Pixels or as bytes, the declarations
//   tavrel_ppm.cpp       the PPM writer
//   tavrel_png.cpp       the PNG writer's rows: filters, packing, staging
//   tavrel_png_stream.cpp  the PNG writer's file, header and zlib stream
//   tavrel_deflate.cpp   the PNG writer's own deflate coder for rows of bytes
//   tavrel_check.cpp     CRC-32 and Adler-32, with the processor's own
//                        instructions where it has them, and portable twins
//   tavrel_verify.cpp    an image read back whole (--verify, and an image
//                        that a batch would leave), and the pixels' digest
//   tavrel_batch.cpp     what a batch asks of the layer: each file's run,
//                        from its begin to its image
//   tavrel_end.cpp       the end of a run, or of a batch's file (the
//                        command's); tavrel_unwind.cpp, a harness's
#ifndef GOULD2PPM_IMAGING_TAVREL_LAYER_H
#define GOULD2PPM_IMAGING_TAVREL_LAYER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/tavrel.h"
#include "imaging/tavrel_png.h"
#include "imaging/tavrel_rows.h"
#include "platform/platform.h"

// PPM output collects in a buffer and goes to the stream 128 KiB at a time,
// in writes larger than stdio's own buffer, which stdio passes straight
// through.  Raw rows are packed into it in place.
const size_t tavrel_output_buffer_size = 128 * 1024;

// What one conversion changes: its input, its output (the stream, its
// buffer, the -o file or a batch's image), the declarations for its
// header, what the writers were given, the PNG writer's image and the row
// space.  tav_init makes a fresh one, and so does each file of a batch,
// the last one released (tavrel_fresh_context), rather than resetting it.
struct TavrelContext {
    // Output: the stream that the command writes to, and what it has taken.
    FILE* output_stream = nullptr;
    uint64_t output_bytes = 0;
    size_t output_pending = 0; // bytes in output_buffer, bound for output_stream
    unsigned char output_buffer[tavrel_output_buffer_size];
    // --output, or a batch's image: the file the image goes to in place of
    // output_stream.  The platform layer holds the file itself.
    const char* output_name = nullptr; // as given, for the reports; nullptr: none
    PlatformOutput* output = nullptr;  // its handle, until published or discarded
    FILE* output_file = nullptr;       // where the output goes, while open
    PlatformOutputKind output_kind = platform_output_named; // how output_name was opened
    bool output_begun = false;         // the first byte is on its way
    // The input: the file that the run converts, as named, for every report
    // about it ("<program>: <file>: <text>"); nullptr for standard input.
    bool input_opened = false;    // tav_open_read gave the input
    const char* input_name = nullptr;
    FILE* input_stream = nullptr; // what tav_open_read opened, until closed
    // tav_declare_gray, for the next header: the rows are gray, and the
    // sample values that the image holds when they are known.
    bool gray = false;
    bool gray_levels_known = false;
    unsigned char gray_levels[256] = {};
    // tav_declare_colors, for the next header: the image's colors.
    unsigned color_count = 0;
    uint32_t colors[256] = {};
    // What the writers were given of the image under way, for --verify: its
    // size, from its header, and its pixels' digest.
    uint32_t image_cols = 0;
    uint32_t image_rows = 0;
    TavDigest written;
    PngImage png;         // the PNG writer's image
    TavrelRowSpace rows;  // the last room for rows
};

// The layer: its settings, what outlives a run (the caps and the row, for
// a harness that runs many), and the conversion under way.
struct TavrelRun {
    // tav_start ran: the standard streams are the command's own, which a
    // person may be at (harnesses run tav_init alone).
    bool started = false;
    TavSettings settings; // tav_init's
    // Caps that a harness sets (tav_set_limits); 0: none.
    uint64_t limit_row_bytes = 0;
    uint64_t limit_output_bytes = 0;
    // The one pixel row (tav_alloc_row).
    PixelRow row_storage = nullptr;
    // Whether a batch's file is under way, so that its failure ends it
    // rather than the program.
    bool batch_file_open = false;
    // The conversion under way (`new TavrelContext`, whose buffers are not
    // cleared first), made anew in its place by tavrel_fresh_context; the
    // last one stays until the program ends.
    TavrelContext* now = new TavrelContext;
};
extern TavrelRun tavrel_run;

// The conversion under way, which the operations of tavrel.h act on.
inline TavrelContext& tavrel_now()
{
    return *tavrel_run.now;
}

// A fresh conversion in place of the last, whose PNG stream and buffers
// are released (tavrel_output.cpp).
void tavrel_fresh_context();

// The program's name, as tav_set_program gave it (tavrel_start.cpp).
const char* tavrel_program_name();


// Reports (tavrel_report.cpp).
// The progress line of a batch on a terminal (tavrel_report.cpp): the
// file's place ("[3/120] ") and its name, shown in place of the last line
// and within the terminal's width; cleared by a null place and before any
// report.
void tavrel_progress(const char* place, const char* name);


// Output (tavrel_output.cpp).
void tavrel_output_open(const char* name, PlatformOutputKind kind);  // -o FILE, before any input is read
void tavrel_output_check_input(FILE* input); // the input is never the -o file
void tavrel_output_begin();                 // before the first byte of an image
// Counts `count` bytes against the output cap, before they are buffered.
void tavrel_output_count(size_t count);
// Room for at least one byte of output bound for `out`: where it goes and,
// in *room, how many bytes fit; tavrel_output_advance then takes the n that
// were written there.
unsigned char* tavrel_output_space(FILE* out, size_t* room);
void tavrel_output_advance(size_t n);
// Room for n bytes at once, what the buffer holds written out first when
// fewer are left; nullptr when n is more than the buffer holds.
unsigned char* tavrel_output_room(FILE* out, size_t n);
void tavrel_output_write(FILE* out, const void* bytes, size_t count);
// On the way to a fatal report: what the stream holds goes out, unchecked.
void tavrel_output_flush_at_exit();
// On the way to a failure: the -o file stays as it was.
void tavrel_output_discard();

// The digest of what the writers are given (tavrel_verify.cpp): RGB bytes,
// and gray samples as RGB.
void tavrel_digest_add(TavDigest* digest, const unsigned char* rgb, size_t n);
void tavrel_digest_gray(TavDigest* digest, const unsigned char* samples, size_t n);

// --verify, before the output file is published: the file read back is the
// image of the rows written, or a fatal report (tavrel_verify.cpp).
void tavrel_verify_output();

// Each of n gray samples as a pixel's three, into `to`, which takes one
// byte beyond the last pixel's (tavrel_ppm.cpp).
void tavrel_tripled(const unsigned char* samples, size_t n, unsigned char* to);

// The low-order byte of each of n samples, into `to` (tavrel_ppm.cpp).
void tavrel_low_bytes(const uint32_t* samples, size_t n, unsigned char* to);

// Each byte's bits in the other order: for the PNG writer's packing of
// pixels and its deflate coder's codes.
struct TavrelReversedBits {
    unsigned char of[256];
    constexpr TavrelReversedBits() : of()
    {
        for (unsigned v = 0; v < 256; ++v) {
            unsigned r = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                r |= (v >> bit & 1u) << (7 - bit);
            }
            of[v] = static_cast<unsigned char>(r);
        }
    }
};
inline constexpr TavrelReversedBits tavrel_reversed_bits;

// The PPM writer (tavrel_ppm.cpp): the header; a row of Pixels, plain or
// raw; and rows as bytes: room for them in the output buffer (nullptr for
// a form or a size that it does not take that way), and those written.
void tavrel_ppm_header(FILE* out, uint32_t cols, uint32_t rows, uint32_t maxval, bool plain);
void tavrel_ppm_row(FILE* out, const Pixel* row, uint32_t cols, uint32_t maxval, bool plain);
inline unsigned char* tavrel_ppm_row_room(TavrelRowSpace* space, FILE* out, TavRowForm form, uint32_t cols,
                                          uint32_t* rows, bool plain);
inline void tavrel_ppm_rows_written(const TavrelRowSpace& space, FILE* out);

// The PNG writer's: imaging/tavrel_png.h.

// The PNG writer's own deflate coder for rows of bytes: see
// imaging/tavrel_deflate.h.

// The PPM writer's rows as bytes, here for the conversion's rows to reach
// them without a call.
inline unsigned char* tavrel_ppm_row_room(TavrelRowSpace* space, FILE* out, TavRowForm form, uint32_t cols,
                                          uint32_t* rows, bool plain)
{
    if (plain) {
        return nullptr;
    }
    switch (form) {
    case tav_row_gray:
        // Gray samples, each written as three: narrow rows
        // tavrel_narrow_bytes of samples at a time.
        if (cols >= (tavrel_output_buffer_size - 1) / 3) {
            return nullptr;
        }
        *rows = tavrel_rows_at_once(cols, 1, *rows);
        space->bytes = size_t{cols} * *rows;
        tavrel_output_count(space->bytes * 3);
        return tavrel_staged(space, room_ppm_gray, *rows, cols);
    case tav_row_rgb: {
        if (cols >= tavrel_output_buffer_size / 3) {
            return nullptr;
        }
        *rows = tavrel_rows_at_once(cols, 3, *rows);
        const size_t bytes = size_t{cols} * 3 * *rows;
        space->room = room_ppm;
        space->bytes = bytes;
        tavrel_output_count(bytes);
        return tavrel_output_room(out, bytes);
    }
    }
    return nullptr;
}

inline void tavrel_ppm_rows_written(const TavrelRowSpace& space, FILE* out)
{
    if (space.room == room_ppm_gray) {
        // Room for the one byte beyond the last pixel's, which the
        // portable loop writes.
        tavrel_tripled(space.stage.data(), space.bytes, tavrel_output_room(out, space.bytes * 3 + 1));
        tavrel_output_advance(space.bytes * 3);
    } else {
        tavrel_output_advance(space.bytes);
    }
}

#endif
