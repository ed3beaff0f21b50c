// The image-library layer: start-up, reports, input, the pixel row and PPM
// output.  Every failure here is a fatal report; nothing is returned to the
// caller to test.
#include "tavrel.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef GOULD2PPM_VERSION
#define GOULD2PPM_VERSION "unknown"
#endif

namespace {

const char program_name[] = "gould2ppm";

const char help_text[] =
    "usage: gould2ppm [gouldfile]\n"
    "Convert a Gould scanner image file to a PPM image on standard output.\n"
    "With no gouldfile, or when gouldfile is -, read standard input.\n"
    "\n"
    "options:\n"
    "  --plain    write the plain (text) PPM form P3 instead of raw P6\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end the options: a later argument is a file name,\n"
    "             even when it starts with -\n";

// State of one run, set by tav_init, tav_alloc_row and the writers.
bool plain_requested = false;
PixelRow row_storage = nullptr;
uint64_t limit_row_bytes = 0;
uint64_t limit_output_bytes = 0;
uint64_t output_bytes = 0;
FILE* output_stream = nullptr;

// PPM output collects in this buffer and goes to the stream 128 KiB at a
// time, in writes larger than stdio's own buffer, which stdio passes
// straight through.  Raw rows are packed into it in place.
const size_t output_buffer_size = 128 * 1024;
unsigned char output_buffer[output_buffer_size];
size_t output_pending = 0; // bytes in output_buffer, bound for output_stream

// Every report: "gould2ppm: " and the formatted text on standard error.
void vreport(const char* format, va_list args)
{
    fprintf(stderr, "%s: ", program_name);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
}

void flush_output_at_exit();

// A report that ends the program with status 1.  What output was made
// before it still reaches the stream.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fatal(const char* format, ...)
{
    flush_output_at_exit();
    va_list args;
    va_start(args, format);
    vreport(format, args);
    va_end(args);
    tav_end(1);
}

[[noreturn]] void report_write_failure(int err)
{
    if (err != 0) {
        fatal("cannot write output: %s", strerror(err));
    }
    fatal("cannot write output");
}

// Writes out the buffered output.  A failure is reported after the buffer
// is emptied, so the report does not try to write it again.
void flush_output()
{
    if (output_pending == 0) {
        return;
    }
    const size_t count = output_pending;
    output_pending = 0;
    errno = 0;
    if (fwrite(output_buffer, 1, count, output_stream) != count) {
        report_write_failure(errno);
    }
}

// The same on the way to a fatal report, which says what failed; a failure
// here is not reported again.
void flush_output_at_exit()
{
    if (output_pending != 0) {
        fwrite(output_buffer, 1, output_pending, output_stream);
        output_pending = 0;
    }
}

// Makes room for at least one byte of output for out, writing out what the
// buffer holds when it is full or bound for another stream, and returns
// how many bytes fit.
size_t output_room(FILE* out)
{
    if (out != output_stream) {
        flush_output();
        output_stream = out;
    }
    if (output_pending == output_buffer_size) {
        flush_output();
    }
    return output_buffer_size - output_pending;
}

// Counts bytes against the output cap before they are buffered.
void count_output(size_t count)
{
    if (limit_output_bytes != 0 && count > limit_output_bytes - output_bytes) {
        tav_error("output exceeds the set limit");
    }
    output_bytes += count;
}

void write_bytes(FILE* out, const void* bytes, size_t count)
{
    count_output(count);
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    while (count != 0) {
        const size_t room = output_room(out);
        const size_t n = count < room ? count : room;
        memcpy(output_buffer + output_pending, from, n);
        output_pending += n;
        from += n;
        count -= n;
    }
}

// Help and version go to standard output, which must take them whole.
[[noreturn]] void print_and_exit(const char* text)
{
    errno = 0;
    if (fputs(text, stdout) < 0 || fflush(stdout) != 0 || ferror(stdout)) {
        report_write_failure(errno);
    }
    tav_end(0);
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

void write_plain_row(FILE* out, const Pixel* row, uint32_t cols)
{
    // Five pixels a line keeps every line under 70 characters.
    char line[5 * 3 * 11 + 2];
    uint32_t col = 0;
    while (col < cols) {
        size_t len = 0;
        for (int i = 0; i < 5 && col < cols; ++i, ++col) {
            const uint32_t samples[3] = {row[col].r, row[col].g, row[col].b};
            for (uint32_t sample : samples) {
                if (len != 0) {
                    line[len++] = ' ';
                }
                len += format_sample(line + len, sample);
            }
        }
        line[len++] = '\n';
        write_bytes(out, line, len);
    }
}

// Offset of a uint32_t's low-order byte within its representation.
size_t low_byte_offset()
{
    const uint32_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 1 ? 0 : sizeof one - 1;
}

// A Pixel is its three samples with no padding, so a row is one array of
// uint32_t samples, and each raw output byte is a sample's low-order byte:
// every fourth byte of the row's representation.  The compiler turns this
// loop into vector code.
static_assert(sizeof(Pixel) == 3 * sizeof(uint32_t), "Pixel has padding");

void write_raw_row(FILE* out, const Pixel* row, uint32_t cols)
{
    const unsigned char* samples = reinterpret_cast<const unsigned char*>(row) + low_byte_offset();
    size_t left = size_t{cols} * 3;
    count_output(left);
    while (left != 0) {
        const size_t room = output_room(out);
        const size_t n = left < room ? left : room;
        unsigned char* to = output_buffer + output_pending;
#pragma GCC unroll 4
        for (size_t i = 0; i < n; ++i) {
            to[i] = samples[4 * i];
        }
        output_pending += n;
        samples += 4 * n;
        left -= n;
    }
}

} // namespace

void tav_init(int* argc, char** argv)
{
    plain_requested = false;
    output_bytes = 0;
    output_stream = nullptr;
    output_pending = 0;

    int kept = *argc > 0 ? 1 : 0; // argv[0], the program's name, stays
    bool options_ended = false;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            argv[kept++] = argv[i];
        } else if (strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (strcmp(arg, "--plain") == 0) {
            plain_requested = true;
        } else if (strcmp(arg, "--help") == 0) {
            print_and_exit(help_text);
        } else if (strcmp(arg, "--version") == 0) {
            print_and_exit("gould2ppm " GOULD2PPM_VERSION "\n");
        } else {
            report("unknown option '%s'", arg);
            tav_usage("[gouldfile]");
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
}

void tav_usage(const char* synopsis)
{
    fprintf(stderr, "usage: %s %s\ntry '%s --help' for the options\n", program_name,
            synopsis, program_name);
    tav_end(1);
}

void tav_error(const char* message)
{
    fatal("%s", message);
}

FILE* tav_open_read(const char* path)
{
    if (strcmp(path, "-") == 0) {
        return stdin;
    }
    FILE* file = fopen(path, "rb");
    int err = errno;
    struct stat info;
    const bool is_directory = file != nullptr
                                  ? fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)
                                  : stat(path, &info) == 0 && S_ISDIR(info.st_mode);
    if (is_directory) {
        err = EISDIR;
    } else if (file != nullptr) {
        return file;
    }
    fatal("cannot open '%s': %s", path, strerror(err));
}

PixelRow tav_alloc_row(uint32_t cols, size_t pixel_size)
{
    if (pixel_size != 0 && cols > SIZE_MAX / pixel_size) {
        fatal("cannot allocate a row of %lu pixels: too large for this system",
              static_cast<unsigned long>(cols));
    }
    const size_t bytes = size_t{cols} * pixel_size;
    if (limit_row_bytes != 0 && bytes > limit_row_bytes) {
        tav_error("row exceeds the set limit");
    }
    free(row_storage);
    row_storage = static_cast<PixelRow>(malloc(bytes != 0 ? bytes : 1));
    if (row_storage == nullptr) {
        fatal("out of memory for a row of %lu pixels", static_cast<unsigned long>(cols));
    }
    return row_storage;
}

void tav_write_ppm_header(FILE* out, uint32_t cols, uint32_t rows, uint32_t maxval,
                          int force_plain)
{
    char header[64];
    const int len = snprintf(header, sizeof header, "%s\n%lu %lu\n%lu\n",
                             force_plain != 0 || plain_requested ? "P3" : "P6",
                             static_cast<unsigned long>(cols), static_cast<unsigned long>(rows),
                             static_cast<unsigned long>(maxval));
    write_bytes(out, header, static_cast<size_t>(len));
}

void tav_write_ppm_row(FILE* out, const Pixel* row, uint32_t cols, uint32_t maxval,
                       int force_plain)
{
    (void)maxval; // samples are 0..255, one byte each in the raw form
    if (force_plain != 0 || plain_requested) {
        write_plain_row(out, row, cols);
    } else {
        write_raw_row(out, row, cols);
    }
}

void tav_close(FILE* stream)
{
    if (stream != output_stream) {
        fclose(stream);
        return;
    }
    flush_output();
    output_stream = nullptr;
    errno = 0;
    if (fflush(stream) != 0 || ferror(stream)) {
        report_write_failure(errno);
    }
    errno = 0;
    if (fclose(stream) != 0) {
        report_write_failure(errno);
    }
}

void tav_set_limits(uint64_t max_row_bytes, uint64_t max_output_bytes)
{
    limit_row_bytes = max_row_bytes;
    limit_output_bytes = max_output_bytes;
}
