// The image-library layer that a command converting images stands on: the
// runtime's start-up, usage and fatal reports, opening the input, one pixel
// row, and the output: PPM, or the same image as PNG, to a stream or to a
// file published whole (-o, and each image of a batch, which the command
// plans), and an image read back whole (--verify).  The command reads its
// own command line; the layer is told, by tav_init, what decides its
// output.
//
// Every report goes to standard error as one line, "<program>: <text>", or
// "<program>: <file>: <text>" once the input has been opened by its name,
// its control characters escaped (tav_quoted).  A fatal report ends the
// program with status 1, or, within a batch, that file's conversion.  The
// operations that a program relies on return no failure to their caller;
// the few that may fail for a command to go on say so (tav_try_open_read,
// tav_seek).
#ifndef GOULD2PPM_IMAGING_TAVREL_H
#define GOULD2PPM_IMAGING_TAVREL_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The command that stands on the layer names itself once, before tav_start
// and tav_init (a harness that runs tav_init alone calls it too): every
// report and every usage line begins with that name ("gould2ppm").
void tav_set_program(const char* name);

// One pixel: red, green and blue samples, each from 0 to the image's maxval.
struct Pixel {
    uint32_t r;
    uint32_t g;
    uint32_t b;
};

// One row of pixels, obtained once from tav_alloc_row.
typedef Pixel* PixelRow;

// The runtime's start-up, which the command's entry point calls first: the
// standard streams made fit for binary data (on POSIX systems, a closed one
// is opened on /dev/null, so that no file the program opens takes its
// place), and the command line's own text where the system narrows it (the
// wide command line on Windows, as UTF-8).  An argument that has no UTF-8
// form is reported.
void tav_start(int* argc, char*** argv);

// The image format that the writers write.
enum TavFormat {
    tav_format_ppm,
    tav_format_png,
};

// What decides the layer's output, as the command read it from its command
// line: the layer's own part of the command's options.
struct TavSettings {
    TavFormat format = tav_format_ppm; // --format, or what the -o name says
    bool plain = false;                // --plain: the plain (text) PPM form P3
    uint64_t max_pixels = 0;           // --max-pixels: refuse a larger image; 0: none
    bool verify = false;               // --verify: each published image read back first
    // -o FILE: the image goes to FILE in place of the stream that the
    // command passes to the writers; nullptr or "-" keeps the stream.  FILE
    // is opened by tav_init as the shell's > opens it, before any input is
    // opened, so that one that cannot be written or replaced is reported
    // first.  A regular file is made whole in a temporary file beside it
    // and replaced by it at tav_close; every fatal report, and every signal
    // that ends the program, removes the temporary file instead.  Anything
    // else is written into.  The input is never FILE: tav_open_read, or the
    // header for standard input, reports it.
    const char* output = nullptr;
    // A batch: each image goes to a file of its own (tav_open_batch_image),
    // never to the stream.
    bool batch = false;
    // What the report of a folder opened as the input adds: the command's
    // way to convert the files in it ("-r converts the files in it").
    const char* folder_note = nullptr;
};

// Sets up the layer for a run of the command: its settings, and no output
// yet (the -o file opened, as above).  Called once the command has read
// its command line, before anything is read or written; again, for a
// harness, before each run.
void tav_init(const TavSettings& settings);

// Whether tav_start ran: the standard streams are the command's own, which
// a person may be at (a harness runs tav_init alone).
bool tav_started();

// A batch's files, one after another, each converted as one file is, from
// tav_open_read of its name to the tav_close of the output stream.
// tav_begin_batch_file releases what the file before left (its input, its
// output, which is not published when it failed), lets through a signal
// that its publish held, and makes every report name this file; within it
// a fatal report ends that file's conversion rather than the program:
// tav_end throws ProgramEnd (imaging/tavrel_unwind.h) back to the
// command's loop.  tav_open_batch_image opens the file's image, once its
// input is open, as -o opens a file: a new one that never replaces
// anything at its name (EEXIST is reported so), or with force one that
// replaces a file there.  tav_end_batch_files releases the last file, and
// the reports that follow name no file.  A signal still ends the program:
// the image being written is not published, those already published stay.
void tav_begin_batch_file(const char* name);
void tav_open_batch_image(const char* image, bool force);
void tav_end_batch_files();

// A report about a named file ("<program>: <file>: <text>"; none for
// nullptr), which goes on.  Returns its text after the file's name (the
// system's reason for err included), for a result that records it.
std::string tav_report_on(const char* file, int err, const char* format, ...) __attribute__((format(printf, 3, 4)));
std::string tav_vreport_on(const char* file, int err, const char* format, va_list args);

// The progress line of a batch on a terminal's standard error: the file's
// place ("[3/120] ") and its name, within the terminal's width, in place
// of the last one; cleared by a null place and before any report.
void tav_progress(const char* place, const char* name);

// A line of its own on standard error that is no report (-v's).
void tav_note(const char* format, ...) __attribute__((format(printf, 1, 2)));

// In a worker of -j: every line of standard error is held instead of
// written, and tav_take_lines gives those held so far (escaped, each
// ended by a newline), for the batch; tav_write_lines writes such lines
// as they stand.
void tav_hold_lines();
std::string tav_take_lines();
void tav_write_lines(const std::string& lines);

// For a command that is to read standard input: a terminal there, which a
// person would have to type a Gould file at, is reported with the usage of
// `synopsis` (never in a harness, which runs tav_init alone).
void tav_refuse_terminal_input(const char* synopsis);

// Waits for the person at the console to press Enter, so that a window of
// the program's own stays open until its text has been read.
void tav_wait_for_enter();

// The length of the UTF-8 sequence that starts at text[0], of at most
// `left` bytes: 0 when it is not valid UTF-8 (an overlong form, a
// surrogate, beyond U+10FFFF), and its code point in *code.
size_t tav_utf8_sequence(const unsigned char* text, size_t left, uint32_t* code);

// A name as every report shows it: its control characters, and any byte
// that is not UTF-8 text, escaped as C does ("new\nline.gould",
// "esc\033[7m.gould"), and then its backslashes too, so that the text is
// one line that cannot steer a terminal; any other name as it is.  The
// text lives until the fourth call after this one.
const char* tav_quoted(const char* name);

// printf to standard output, for the text that a person reads there (the
// lines of --info, a dry run's plan, results for programs): shown right on
// a Windows console, whatever the names hold, and UTF-8 bytes elsewhere.
// Returns what printf returns.
int tav_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports "usage: <program> <synopsis>" and ends the program with status
// 2, a usage error (a file not converted is 1).
[[noreturn]] void tav_usage(const char* synopsis);

// A command line refused for what it asks (a name that says another format
// than the one written): the report, and status 2, without the usage.
[[noreturn]] void tav_refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reports "<program>: " and a printf-style message, with ": " and the
// system's reason for err when err is not 0, and goes on: for a command
// that reports on several files in one run.
void tav_report(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reports "<program>: <message>" and ends the program.
[[noreturn]] void tav_error(const char* message);

// The same for a printf-style message, followed by ": " and the system's
// reason for err when err is not 0 (an errno value).
[[noreturn]] void tav_errorf(int err, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Why a file was not converted, for programs: a stable code
// (tav_reason_code) that the report which ended its conversion gives, or
// that a batch's plan gives when it decides.
enum TavReason : uint8_t {
    tav_reason_none,          // converted, or nothing was said
    tav_reason_failed,        // "failed": a failure of no code below
    tav_reason_exists,        // "exists": a file stands at its image's name
    tav_reason_not_image,     // "not-image": ... which is not a whole image of it
    tav_reason_truncated,     // "truncated": its pixel data ends early
    tav_reason_bad_header,    // "bad-header": no header, or one of no image
    tav_reason_too_large,     // "too-large": over a limit, or beyond what the format holds
    tav_reason_cannot_read,   // "cannot-read": it cannot be opened or read
    tav_reason_cannot_write,  // "cannot-write": its image cannot be written or published
    tav_reason_not_regular,   // "not-regular": a device, FIFO or socket at its image's name
    tav_reason_collides,      // "collides": its image is another file's, or a file of the batch
    tav_reason_changed,       // "changed": the file or a folder is another than the plan's
    tav_reason_differs,       // "differs": its image read back is not its pixels (--verify)
    tav_reason_interrupted,   // "interrupted": a signal ended the batch
    tav_reason_worker_ended,  // "worker-ended": its worker ended before it
};
const int tav_reason_count = tav_reason_worker_ended + 1;
const char* tav_reason_code(TavReason reason);

// A fatal report, as tav_errorf makes it, with the reason that it gives.
[[noreturn]] void tav_fail(TavReason reason, int err, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The last fatal report: its reason, and its text as the report gave it
// after the file's name (the system's reason for its error included);
// taken, so that the next is the next file's.
struct TavFailure {
    TavReason reason;
    std::string text;
};
TavFailure tav_take_failure();

// What an image's pixels are, as RGB bytes of one byte a sample, row after
// row: their CRC-32 and their count.  Two images of the same digest hold
// the same pixels, but for a difference that the CRC misses (none of 32
// bits or fewer, in any one stretch; one in 2^32 of the rest).
struct TavDigest {
    uint32_t crc = 0;
    uint64_t bytes = 0;
};
void tav_digest_pixels(TavDigest* digest, const Pixel* row, uint32_t cols);
bool tav_digests_equal(const TavDigest& a, const TavDigest& b);

// An image file read back whole, as the writers here write them: a PNG
// (signature, every chunk and its CRC through IEND, nothing after it, the
// zlib stream inflated to exactly its rows and unfiltered) or a PPM (its
// header, maxval 255, and all of its samples, nothing after them).  False
// for anything else, or a file cut short; else its size, its format and
// its pixels' digest.
struct TavImageRead {
    uint32_t cols;
    uint32_t rows;
    bool png;
    TavDigest digest;
};
bool tav_read_image(FILE* in, TavImageRead* image);

// The output file that the run opened (-o FILE, a batch's image), for a
// command that checks where it lands (platform/platform.h); nullptr for
// none.
struct PlatformOutput;
const PlatformOutput* tav_output_file();

// --verify: each image that an -o file or a batch publishes is read back
// before it is published and compared with the pixels that the writers
// were given; a difference is a fatal report (tav_reason_differs), and
// nothing is published.
bool tav_verifies();

// Opens an existing image to read it (tav_read_image), where a batch would
// leave it as it is: only a regular file, opened without waiting (never a
// FIFO, a device).  nullptr for anything else, with the reason in *err
// (EEXIST for what is no regular file).
FILE* tav_open_existing_image(const char* name, int* err);

// Opens a file for reading in binary mode; "-" is standard input.  A file
// that cannot be opened, or a directory, is reported and ends the program.
// From here on every report names the file (none for standard input).
FILE* tav_open_read(const char* path);

// The same, but a file that cannot be opened is reported with tav_report
// and gives nullptr.
FILE* tav_try_open_read(const char* path);

// The run is done with its input file: the reports that follow are about
// no one file, and do not name it.
void tav_input_done();

// The bytes from the stream's position to the end of the file it reads,
// or -1 when the stream is no regular file (a pipe, a terminal); and,
// where `at` is given, the position (as tav_tell gives it).  `taken`: the
// bytes taken from the stream since its start, where the caller knows
// them (-1 else); for a file that tav_open_read opened, that is its
// position, without asking the system.
long long tav_bytes_left(FILE* stream, long long* at = nullptr, long long taken = -1);

// Storage for cols pixels of pixel_size bytes each.  A size that overflows,
// or an allocation that fails, is reported and ends the program.  A row of
// 0 pixels is valid.
PixelRow tav_alloc_row(uint32_t cols, size_t pixel_size);

// PPM header and rows.  maxval is from 1 to 65535, as PPM allows, and no
// sample may exceed it: the raw form takes one byte a sample up to maxval
// 255 and two bytes, most significant first, above.  force_plain, or
// --plain on the command line, selects the plain form.  An image over the
// --max-pixels limit is reported by the header, before anything is
// written; so is a maxval outside PPM's range.  A failed write is reported
// and ends the program.
void tav_write_ppm_header(FILE* out, uint32_t cols, uint32_t rows,
                          uint32_t maxval, int force_plain);

// Declares, before tav_write_ppm_header, that the rows of the image that
// follows are gray: each pixel's three samples are equal.  PPM output does
// not change; a PNG (of maxval 255) is then gray, one sample a pixel, or
// fewer bits when `levels` (256 flags: the sample values that the whole
// image holds, or nullptr when they are not known) allow 1, 2 or 4 bits.
// A row whose samples differ, or a sample outside `levels`, is reported.
// The declaration holds for the next header alone.
void tav_declare_gray(const unsigned char* levels);

// A table of at most 256 colors (0xRRGGBB), each with its index: the order
// in which it was added.  Open addressing from a hash of the color, a slot
// empty when it holds tav_no_color, which no color is; and the colors in
// that order, the first `count` of `added`.
const uint32_t tav_no_color = 0xFFFFFFFFu;
struct TavColorTable {
    uint32_t slot[1024];
    unsigned char index[1024];
    unsigned count;
    uint32_t added[256];
};
void tav_colors_clear(TavColorTable* table);
// Whether a color (0xRRGGBB) is a gray: its three samples equal.
inline bool tav_color_is_gray(uint32_t color)
{
    return (color >> 16 & 0xFF) == (color & 0xFF) && (color >> 8 & 0xFF) == (color & 0xFF);
}
// Empties a table that tav_colors_clear made, at the cost of the colors
// that it holds, not of its every slot.
void tav_colors_forget(TavColorTable* table);
// The color's index, the color added if it is new; -1 for a new one when
// the table holds 256.
int tav_colors_add(TavColorTable* table, uint32_t color);
// The color's index, or -1 when the table does not hold it.
int tav_colors_find(const TavColorTable* table, uint32_t color);

// Declares, before tav_write_ppm_header, the colors that the whole image
// holds: `count` of them, 1 to 256, each 0xRRGGBB, in ascending order.
// PPM output does not change; a PNG (of maxval 255) is then an image of a
// palette, those colors in that order, of the fewest bits a pixel that
// index them.  A row that holds another color is reported.  The
// declaration holds for the next header alone.
void tav_declare_colors(const uint32_t* colors, unsigned count);

// True when the sample values of a gray image, or the colors of another,
// are worth knowing before its header: the output is PNG, which may then
// take fewer bits a pixel.
bool tav_wants_gray_levels();

// How many colors of an image of cols x rows are worth finding for its
// header: past that many, only an image whose every color is a gray is
// written otherwise than with none declared (16, the most that a small
// image's palette holds; 256 for a large one).
unsigned tav_colors_worth(uint32_t cols, uint32_t rows);

// Where a regular file's stream stands, in bytes from its start (-1 for
// anything else), and a move back there: false when it cannot be made.
long long tav_tell(FILE* stream);
bool tav_seek(FILE* stream, long long offset);

// The image's next row, its cols pixels' samples at most maxval, in the
// format of the header (force_plain as there).  A failed write is reported
// and ends the program.
void tav_write_ppm_row(FILE* out, const Pixel* row, uint32_t cols,
                       uint32_t maxval, int force_plain);

// The other way for rows to leave, at maxval 255, where the reader gives
// their pixels as bytes: room for the next rows in one of these forms,
// where the reader puts them, then the rows written.  The writer chosen
// decides whether it takes the form at all, and how many rows at once.
enum TavRowForm {
    tav_row_rgb,  // 3 bytes a pixel, red, green, blue: raw PPM, or an RGB PNG
    tav_row_gray, // 1 byte a pixel, the sample of a gray pixel, of an image
                  // declared gray (tav_declare_gray): raw PPM takes each as
                  // three, a gray PNG as it is or packed
};
// Room for at most *rows rows of cols pixels in `form`, one after another
// (at least one row; *rows is lowered to those it holds), or nullptr when
// the output does not take rows in that form (plain PPM, a palette, a
// row too wide for the buffer): then every row of the image comes as
// Pixels through tav_write_ppm_row instead.  tav_row_written then takes
// the rows in the room as written: the same image as their Pixels.  A gray
// sample outside the declared levels is reported.
unsigned char* tav_row_space(FILE* out, TavRowForm form, uint32_t cols, uint32_t* rows);
void tav_row_written(FILE* out);
// Rows in `form` where the reader holds them, taken from there by a writer
// that reads them where they are (an RGB or 8-bit gray PNG whose rows are
// filtered, each from there), without a copy into room of its own;
// false, and nothing written, for any other: then tav_row_space takes them.
bool tav_write_rows(FILE* out, TavRowForm form, const unsigned char* bytes, uint32_t cols, uint32_t rows);

// Closes a stream.  For an output stream, a failed flush or close is
// reported and ends the program; with -o, the output file is then
// published, and a failure to replace FILE is reported.
void tav_close(FILE* stream);

// Caps on the work of one run, for harnesses that feed the converter
// hostile input in a loop: a row larger than max_row_bytes, or output
// beyond max_output_bytes, is a fatal report.  0 means no cap (the default).
void tav_set_limits(uint64_t max_row_bytes, uint64_t max_output_bytes);

// Ends the program with the given status.  The command's build exits; a
// harness build links imaging/tavrel_unwind.cpp instead, which unwinds back
// to its caller.
[[noreturn]] void tav_end(int status);

#endif
