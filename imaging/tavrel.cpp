// The image-library layer: start-up, reports, input, the pixel row and PPM
// output.  Every failure here is a fatal report; nothing is returned to the
// caller to test.
#include "imaging/tavrel.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/platform.h"

namespace {

// The layer's options, as --help lists them after the program's own lines.
const char options_text[] =
    "options:\n"
    "  --plain           write the plain (text) PPM form P3 instead of raw P6\n"
    "  -o, --output FILE write the image to FILE instead of standard output;\n"
    "                    FILE is replaced only once the image is whole, and\n"
    "                    is left as it was on any failure; - is standard output\n"
    "  --max-pixels N    refuse an image of more than N pixels; N may end in\n"
    "                    K, M or G (thousand, million, billion); 0: no limit\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "  --                end the options: a later argument is a file name,\n"
    "                    even when it starts with -\n";

// State of one run, set by tav_init, tav_alloc_row and the writers.
bool plain_requested = false;
uint64_t limit_pixels = 0; // --max-pixels; 0: none
PixelRow row_storage = nullptr;
uint64_t limit_row_bytes = 0;
uint64_t limit_output_bytes = 0;
uint64_t output_bytes = 0;
FILE* output_stream = nullptr;

// --output: the file the image goes to in place of the stream that the
// command writes to.  A regular file (or a new one) is made whole in a
// temporary file beside it, which replaces it at the close; a device or a
// FIFO is written into.  The platform layer holds the file itself.
const char* output_name = nullptr; // as given, for the reports; nullptr: none
FILE* output_file = nullptr;       // where the output goes, while open
bool output_begun = false;         // the first byte is on its way
bool input_opened = false;         // tav_open_read gave the input

// PPM output collects in this buffer and goes to the stream 128 KiB at a
// time, in writes larger than stdio's own buffer, which stdio passes
// straight through.  Raw rows are packed into it in place.
const size_t output_buffer_size = 128 * 1024;
unsigned char output_buffer[output_buffer_size];
size_t output_pending = 0; // bytes in output_buffer, bound for output_stream

// Formats text into `small` when it fits, else into storage of its own,
// which the caller frees when it is not `small`.  nullptr when the text
// cannot be formatted or stored.
char* format_text(char* small, size_t small_size, const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(small, small_size, format, args);
    char* text = small;
    if (length < 0) {
        text = nullptr;
    } else if (static_cast<size_t>(length) >= small_size) {
        text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
        if (text != nullptr) {
            vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
        }
    }
    va_end(again);
    return text;
}

// Writes formatted text to standard error in one piece.
void write_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void write_error(const char* format, ...)
{
    char small[1024];
    va_list args;
    va_start(args, format);
    char* text = format_text(small, sizeof small, format, args);
    va_end(args);
    if (text != nullptr) {
        platform_write_error(text, strlen(text));
    }
    if (text != small) {
        free(text);
    }
}

// Every report: "<program>: ", the formatted text, and the system's reason
// for err when err is not 0, on standard error.
void vreport(int err, const char* format, va_list args)
{
    char small[1024];
    char* message = format_text(small, sizeof small, format, args);
    write_error("%s: %s%s%s\n", tav_program.name, message != nullptr ? message : format,
                err != 0 ? ": " : "", err != 0 ? strerror(err) : "");
    if (message != small) {
        free(message);
    }
}

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(0, format, args);
    va_end(args);
}

[[noreturn]] void report_write_failure(int err)
{
    if (output_name != nullptr) {
        tav_errorf(err, "cannot write '%s'", output_name);
    }
    tav_errorf(err, "cannot write output");
}

// The stream that output bound for output_stream goes to.
FILE* output_sink()
{
    return output_file != nullptr ? output_file : output_stream;
}

// On the way to a failure: the temporary file goes, so the output file
// stays as it was.
void discard_output_file()
{
    if (output_name == nullptr) {
        return;
    }
    if (output_file != nullptr) {
        fclose(output_file);
        output_file = nullptr;
    }
    platform_output_discard();
}

[[noreturn]] void end_with_failure()
{
    discard_output_file();
    tav_end(1);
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
    if (fwrite(output_buffer, 1, count, output_sink()) != count) {
        report_write_failure(errno);
    }
}

// The same on the way to a fatal report, which says what failed; a failure
// here is not reported again.  What the stream holds goes out before the
// report.
void flush_output_at_exit()
{
    if (output_pending != 0) {
        fwrite(output_buffer, 1, output_pending, output_sink());
        output_pending = 0;
    }
    if (output_sink() != nullptr) {
        fflush(output_sink());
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
[[noreturn]] void print_and_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_and_exit(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    errno = 0;
    const int printed = vfprintf(stdout, format, args);
    va_end(args);
    if (printed < 0 || fflush(stdout) != 0 || ferror(stdout)) {
        tav_errorf(errno, "cannot write output");
    }
    tav_end(0);
}

[[noreturn]] void print_help()
{
    print_and_exit("usage: %s %s\n%s\n%s", tav_program.name, tav_program.synopsis,
                   tav_program.description, options_text);
}

// The value of --max-pixels: a whole number with an optional K, M or G
// (powers of 1000).  Anything else is reported with the usage.
uint64_t parse_max_pixels(const char* value)
{
    uint64_t number = 0;
    const char* at = value;
    bool too_large = false;
    for (; *at >= '0' && *at <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(*at - '0');
        too_large = too_large || number > (UINT64_MAX - digit) / 10;
        number = number * 10 + digit;
    }
    const char* problem = nullptr;
    if (at == value) {
        problem = "not a number";
    } else if (*at != '\0') {
        const uint64_t scale = strcmp(at, "K") == 0   ? 1000
                               : strcmp(at, "M") == 0 ? 1000000
                               : strcmp(at, "G") == 0 ? 1000000000
                                                      : 0;
        if (scale == 0) {
            problem = "unknown suffix (K, M or G)";
        } else {
            too_large = too_large || number > UINT64_MAX / scale;
            number *= scale;
        }
    }
    if (problem == nullptr && too_large) {
        problem = "beyond 64 bits";
    }
    if (problem != nullptr) {
        report("invalid --max-pixels '%s': %s", value, problem);
        tav_usage(tav_program.synopsis);
    }
    return number;
}

// The value of an option that takes one: the rest of the argument after
// "=" (or after "-o"), else the next argument.  Missing or empty is
// reported with the usage.
const char* option_value(const char* option, const char* inline_value, int* i, int argc,
                         char** argv)
{
    const char* value = inline_value != nullptr ? inline_value : *i + 1 < argc ? argv[++*i] : nullptr;
    if (value == nullptr || *value == '\0') {
        report("option '%s' needs a value", option);
        tav_usage(tav_program.synopsis);
    }
    return value;
}

// Opens what --output names, before any input is read, so that a folder
// that is missing or cannot be written is reported at once.
void open_output_file()
{
    if (output_name == nullptr || strcmp(output_name, "-") == 0) {
        output_name = nullptr;
        return;
    }
    PlatformOutputStep step;
    const int err = platform_output_open(output_name, &output_file, &step);
    if (err != 0 && step == platform_output_keeping) {
        tav_errorf(err, "cannot replace '%s': cannot keep its access control list", output_name);
    } else if (err != 0) {
        tav_errorf(err, "cannot %s '%s'", step == platform_output_opening ? "write" : "replace",
                   output_name);
    }
}

// The output file is never the input: the image would take its place.
void check_not_input(FILE* input)
{
    if (output_name != nullptr && platform_output_is_input(input)) {
        tav_errorf(0, "cannot write '%s': it is the input file", output_name);
    }
}

// Before the first byte of output: the input read from standard input is
// checked against the output file now, and an output file written into is
// emptied, as > would have done.
void begin_output()
{
    if (output_begun || output_name == nullptr) {
        return;
    }
    output_begun = true;
    if (!input_opened) {
        check_not_input(stdin);
    }
    const int err = platform_output_begin();
    if (err != 0) {
        report_write_failure(err);
    }
}

// PPM's maxval: from 1 to 65535.
void check_maxval(uint32_t maxval)
{
    if (maxval == 0 || maxval > 65535) {
        tav_errorf(0, "PPM maxval %lu is outside 1 to 65535", static_cast<unsigned long>(maxval));
    }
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

void write_plain_row(FILE* out, const Pixel* row, uint32_t cols, uint32_t maxval)
{
    // Five pixels a line of samples up to 255, three of samples up to
    // 65535, keep every line under 70 characters.
    const uint32_t per_line = maxval <= 255 ? 5 : 3;
    char line[5 * 3 * 11 + 2];
    uint32_t col = 0;
    while (col < cols) {
        size_t len = 0;
        for (uint32_t i = 0; i < per_line && col < cols; ++i, ++col) {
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

// Samples above 255 take two bytes each, the most significant first.
void write_raw_row_16(FILE* out, const Pixel* row, uint32_t cols)
{
    unsigned char chunk[6 * 512];
    size_t len = 0;
    for (uint32_t col = 0; col < cols; ++col) {
        const uint32_t samples[3] = {row[col].r, row[col].g, row[col].b};
        for (uint32_t sample : samples) {
            chunk[len++] = static_cast<unsigned char>(sample >> 8 & 0xFF);
            chunk[len++] = static_cast<unsigned char>(sample & 0xFF);
        }
        if (len == sizeof chunk) {
            write_bytes(out, chunk, len);
            len = 0;
        }
    }
    write_bytes(out, chunk, len);
}

} // namespace

void tav_init(int* argc, char** argv)
{
    plain_requested = false;
    limit_pixels = 0;
    output_bytes = 0;
    output_stream = nullptr;
    output_pending = 0;
    output_name = nullptr;
    output_file = nullptr;
    output_begun = false;
    input_opened = false;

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
        } else if (strcmp(arg, "--max-pixels") == 0 || strncmp(arg, "--max-pixels=", 13) == 0) {
            limit_pixels = parse_max_pixels(
                option_value("--max-pixels", arg[12] == '=' ? arg + 13 : nullptr, &i, *argc, argv));
        } else if (strcmp(arg, "--output") == 0 || strncmp(arg, "--output=", 9) == 0 ||
                   strncmp(arg, "-o", 2) == 0) {
            const char* inline_value = arg[1] == 'o' ? (arg[2] != '\0' ? arg + 2 : nullptr)
                                       : arg[8] == '=' ? arg + 9
                                                       : nullptr;
            const char* value = option_value("--output", inline_value, &i, *argc, argv);
            if (output_name != nullptr) {
                report("option '--output' given more than once");
                tav_usage(tav_program.synopsis);
            }
            output_name = value;
        } else if (strcmp(arg, "--help") == 0) {
            print_help();
        } else if (strcmp(arg, "--version") == 0) {
            print_and_exit("%s %s\n", tav_program.name, tav_program.version);
        } else {
            report("unknown option '%s'", arg);
            tav_usage(tav_program.synopsis);
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
    open_output_file();
}

void tav_usage(const char* synopsis)
{
    write_error("usage: %s %s\ntry '%s --help' for the options\n", tav_program.name, synopsis,
                tav_program.name);
    end_with_failure();
}

void tav_error(const char* message)
{
    tav_errorf(0, "%s", message);
}

// What output was made before a fatal report still reaches the stream.
void tav_errorf(int err, const char* format, ...)
{
    flush_output_at_exit();
    va_list args;
    va_start(args, format);
    vreport(err, format, args);
    va_end(args);
    end_with_failure();
}

FILE* tav_open_read(const char* path)
{
    input_opened = true;
    if (strcmp(path, "-") == 0) {
        check_not_input(stdin);
        return stdin;
    }
    int err = 0;
    FILE* file = platform_open_read(path, &err);
    if (file == nullptr) {
        tav_errorf(err, "cannot open '%s'", path);
    }
    check_not_input(file);
    return file;
}

PixelRow tav_alloc_row(uint32_t cols, size_t pixel_size)
{
    if (pixel_size != 0 && cols > SIZE_MAX / pixel_size) {
        tav_errorf(0, "cannot allocate a row of %lu pixels: too large for this system",
              static_cast<unsigned long>(cols));
    }
    const size_t bytes = size_t{cols} * pixel_size;
    if (limit_row_bytes != 0 && bytes > limit_row_bytes) {
        tav_error("row exceeds the set limit");
    }
    free(row_storage);
    row_storage = static_cast<PixelRow>(malloc(bytes != 0 ? bytes : 1));
    if (row_storage == nullptr) {
        tav_errorf(0, "out of memory for a row of %lu pixels", static_cast<unsigned long>(cols));
    }
    return row_storage;
}

void tav_write_ppm_header(FILE* out, uint32_t cols, uint32_t rows, uint32_t maxval,
                          int force_plain)
{
    check_maxval(maxval);
    // 32 by 32 bits: the product cannot overflow.
    const uint64_t pixels = uint64_t{cols} * rows;
    if (limit_pixels != 0 && pixels > limit_pixels) {
        tav_errorf(0, "image of %lu x %lu pixels is over the limit of %llu pixels",
                   static_cast<unsigned long>(cols), static_cast<unsigned long>(rows),
                   static_cast<unsigned long long>(limit_pixels));
    }
    begin_output();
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
    check_maxval(maxval);
    if (force_plain != 0 || plain_requested) {
        write_plain_row(out, row, cols, maxval);
    } else if (maxval <= 255) {
        write_raw_row(out, row, cols);
    } else {
        write_raw_row_16(out, row, cols);
    }
}

void tav_close(FILE* stream)
{
    if (stream != output_stream) {
        fclose(stream);
        return;
    }
    flush_output();
    // The stream written to: the output file with -o, which must be whole,
    // flushed and closed before it is published.
    FILE* const sink = output_sink();
    output_stream = nullptr;
    errno = 0;
    if (fflush(sink) != 0 || ferror(sink)) {
        report_write_failure(errno);
    }
    output_file = nullptr;
    errno = 0;
    if (fclose(sink) != 0) {
        report_write_failure(errno);
    }
    if (output_name != nullptr) {
        // Published or not, nothing is left to discard.
        const char* const name = output_name;
        output_name = nullptr;
        const int err = platform_output_publish();
        if (err != 0) {
            tav_errorf(err, "cannot replace '%s'", name);
        }
    }
    if (sink != stream) {
        // The stream the command wrote to took nothing; it is closed as asked.
        fclose(stream);
    }
}

void tav_set_limits(uint64_t max_row_bytes, uint64_t max_output_bytes)
{
    limit_row_bytes = max_row_bytes;
    limit_output_bytes = max_output_bytes;
}
