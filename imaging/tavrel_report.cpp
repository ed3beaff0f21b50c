// Every report of the layer, and the end of a failed run.  A report is one
// piece of text on standard error: "<program>: <text>", or "<program>:
// <file>: <text>" once the run has named the file it converts, and the
// system's reason after ": " when there is one.  A fatal report first lets out what
// output was made, then leaves the -o file as it was, and ends the program
// with status 1.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "imaging/platform.h"
#include "imaging/tavrel_layer.h"

namespace {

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

// The bytes of the progress line on the terminal, which a report clears
// first: 0 when none is shown.
size_t progress_shown = 0;

void clear_progress()
{
    if (progress_shown != 0) {
        char blank[256];
        const size_t n = progress_shown + 2 < sizeof blank ? progress_shown : sizeof blank - 2;
        blank[0] = '\r';
        memset(blank + 1, ' ', n);
        blank[n + 1] = '\r';
        platform_write_error(blank, n + 2);
        progress_shown = 0;
    }
}

void vwrite_error(const char* format, va_list args)
{
    clear_progress();
    char small[1024];
    char* text = format_text(small, sizeof small, format, args);
    if (text != nullptr) {
        platform_write_error(text, strlen(text));
    }
    if (text != small) {
        free(text);
    }
}

// Writes formatted text to standard error in one piece.
void write_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void write_error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vwrite_error(format, args);
    va_end(args);
}

// The most of a progress line's text that is shown: the end of a longer
// name, which says most, from the start of a character.
const size_t progress_width = 72;

// Every report: "<program>: ", the name of the file that the run converts
// and ": " when it has one, the formatted text, and the system's reason for
// err when err is not 0, on standard error.
void vreport(int err, const char* format, va_list args)
{
    char small[1024];
    char* message = format_text(small, sizeof small, format, args);
    const char* const file = tavrel_run.input_name;
    write_error("%s: %s%s%s%s%s\n", tav_program.name, file != nullptr ? file : "", file != nullptr ? ": " : "",
                message != nullptr ? message : format, err != 0 ? ": " : "", err != 0 ? strerror(err) : "");
    if (message != small) {
        free(message);
    }
}

[[noreturn]] void end_with_failure()
{
    tavrel_output_discard();
    tav_end(1);
}

} // namespace

void tavrel_progress(const char* text)
{
    clear_progress();
    if (text == nullptr) {
        return;
    }
    const size_t length = strlen(text);
    char line[progress_width * 2 + 8];
    if (length <= progress_width) {
        snprintf(line, sizeof line, "\r%s", text);
    } else {
        // The place ("[37/120] "), then the end of the name.
        const char* place_end = strchr(text, ' ');
        const size_t place = place_end != nullptr ? static_cast<size_t>(place_end - text) + 1 : 0;
        const char* shown = text + length - (progress_width - place - 3);
        while ((static_cast<unsigned char>(*shown) & 0xC0) == 0x80) {
            ++shown; // not inside a UTF-8 sequence
        }
        snprintf(line, sizeof line, "\r%.*s...%s", static_cast<int>(place), text, shown);
    }
    platform_write_error(line, strlen(line));
    progress_shown = strlen(line) - 1;
}

void tavrel_note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char small[1024];
    char* text = format_text(small, sizeof small, format, args);
    va_end(args);
    write_error("%s\n", text != nullptr ? text : format);
    if (text != small) {
        free(text);
    }
}

void tavrel_report(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(0, format, args);
    va_end(args);
}

void tav_report(int err, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(err, format, args);
    va_end(args);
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
    tavrel_output_flush_at_exit();
    va_list args;
    va_start(args, format);
    vreport(err, format, args);
    va_end(args);
    end_with_failure();
}
