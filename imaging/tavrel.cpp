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

// Raw rows are packed into this buffer, a whole number of pixels at a time,
// so a row of any width goes out in bounded memory.
const size_t pack_pixels = 21845;
unsigned char pack_buffer[pack_pixels * 3];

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

// A report that ends the program with status 1.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void fatal(const char* format, ...)
{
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

void write_bytes(FILE* out, const void* bytes, size_t count)
{
    if (limit_output_bytes != 0 && count > limit_output_bytes - output_bytes) {
        tav_error("output exceeds the set limit");
    }
    output_bytes += count;
    errno = 0;
    if (fwrite(bytes, 1, count, out) != count) {
        report_write_failure(errno);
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

void write_raw_row(FILE* out, const Pixel* row, uint32_t cols)
{
    uint32_t done = 0;
    while (done < cols) {
        const uint32_t count =
            cols - done < pack_pixels ? cols - done : static_cast<uint32_t>(pack_pixels);
        const Pixel* from = row + done;
        for (uint32_t i = 0; i < count; ++i) {
            pack_buffer[3 * i] = static_cast<unsigned char>(from[i].r);
            pack_buffer[3 * i + 1] = static_cast<unsigned char>(from[i].g);
            pack_buffer[3 * i + 2] = static_cast<unsigned char>(from[i].b);
        }
        write_bytes(out, pack_buffer, size_t{count} * 3);
        done += count;
    }
}

} // namespace

void tav_init(int* argc, char** argv)
{
    plain_requested = false;
    output_bytes = 0;
    output_stream = nullptr;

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
    output_stream = out;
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
