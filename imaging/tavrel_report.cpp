// Every report of the layer, and the end of a failed run.  A report is one
// piece of text on standard error: "<program>: <text>", or "<program>:
// <file>: <text>" once the run has named the file it converts, and the
// system's reason after ": " when there is one, all of it escaped as
// tav_quoted escapes a name, so that it is one line.  A fatal report first lets out what
// output was made, then leaves the -o file as it was, and ends the program
// with status 1.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "imaging/tavrel_layer.h"

namespace {

// The formatted text, or `format` itself when it cannot be formatted.
std::string formatted(const char* format, va_list args)
{
    va_list again;
    va_copy(again, args);
    char small[1024];
    const int length = vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (length < 0) {
        text = format;
    } else if (static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else {
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

// True for a code point that a terminal may take as a command: C0, DEL and
// C1.
bool is_control(uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// Appends `length` bytes of text to `out`, escaped as tav_quoted says.
void append_escaped(const char* text, size_t length, std::string* out)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    bool clean = true;
    for (size_t i = 0; i < length && clean;) {
        uint32_t code = 0;
        const size_t n = tav_utf8_sequence(bytes + i, length - i, &code);
        clean = n != 0 && !is_control(code);
        i += n;
    }
    if (clean) {
        out->append(text, length);
        return;
    }
    for (size_t i = 0; i < length;) {
        uint32_t code = 0;
        size_t n = tav_utf8_sequence(bytes + i, length - i, &code);
        if (n != 0 && !is_control(code)) {
            if (code == '\\') {
                out->append("\\\\");
            } else {
                out->append(text + i, n);
            }
            i += n;
            continue;
        }
        if (n == 0) {
            n = 1; // a byte that is no text
        }
        static const char named[] = "abtnvfr";
        for (size_t k = 0; k < n; ++k) {
            const unsigned char byte = bytes[i + k];
            char escape[5];
            if (byte >= '\a' && byte <= '\r') {
                snprintf(escape, sizeof escape, "\\%c", named[byte - '\a']);
            } else {
                snprintf(escape, sizeof escape, "\\%03o", byte);
            }
            out->append(escape);
        }
        i += n;
    }
}

// The columns that a terminal gives a code point: two for the wide forms of
// East Asian scripts (and, to be safe, every code point from U+1100 on that
// may be one), else one.
size_t columns_of(uint32_t code)
{
    return code >= 0x1100 ? 2 : 1;
}

// The bytes of the progress line on the terminal, which a report clears
// first: 0 when none is shown, and the columns it takes.
size_t progress_shown = 0;

void clear_progress()
{
    if (progress_shown != 0) {
        std::string blank = "\r";
        blank.append(progress_shown, ' ');
        blank += '\r';
        platform_write_error(blank.data(), blank.size());
        progress_shown = 0;
    }
}

// A worker's lines of standard error, held for the batch.
bool lines_held = false;
std::string held_lines;

// Writes one line of text to standard error in one piece, escaped, and
// ended by a newline.  A batch's worker hands it to the batch instead, in
// its messages, and the batch writes it as it came.
void write_line(const char* text)
{
    clear_progress();
    std::string line;
    append_escaped(text, strlen(text), &line);
    line += '\n';
    if (lines_held) {
        held_lines += line;
        return;
    }
    platform_write_error(line.data(), line.size());
}

// Every report: "<program>: ", the name of the file that the run converts
// and ": " when it has one, the formatted text, and the system's reason for
// err when err is not 0, on standard error, as one line.
// The report that ends a file's conversion once a batch is interrupted.
const char* const interrupted_text = "not converted: the batch was interrupted";

// The last fatal report, for tav_take_failure.
TavFailure last_failure = {tav_reason_none, std::string()};

// Reports the message, and returns its text after the file's name.
std::string vreport(int err, const char* format, va_list args)
{
    std::string message = formatted(format, args);
    if (err != 0) {
        message += ": ";
        message += platform_error_text(err);
    }
    const char* const file = tavrel_now().input_name;
    std::string line = tavrel_program_name();
    line += ": ";
    if (file != nullptr) {
        line += file;
        line += ": ";
    }
    line += message;
    write_line(line.c_str());
    return message;
}

// What output was made before a fatal report still reaches the stream.
void fatal_report(TavReason reason, int err, const char* format, va_list args)
{
    tavrel_output_flush_at_exit();
    // Once a batch is interrupted, whatever ends a file's conversion (a
    // read that the signal cut short, the next write) is the interruption,
    // and says so.
    const bool interrupted = platform_interrupted();
    last_failure.text = vreport(interrupted ? 0 : err, interrupted ? interrupted_text : format, args);
    last_failure.reason = interrupted ? tav_reason_interrupted : reason;
}

// A usage error ends the program with its own status, apart from a file
// that was not converted.
const int usage_status = 2;

[[noreturn]] void end_with_failure(int status = 1)
{
    tavrel_output_discard();
    tav_end(status);
}

} // namespace

size_t tav_utf8_sequence(const unsigned char* text, size_t left, uint32_t* code)
{
    const unsigned char lead = text[0];
    const size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                      : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || length > left) {
        return 0;
    }
    uint32_t value = length == 1 ? uint32_t{lead} : uint32_t{lead} & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (text[i] & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *code = value;
    return length;
}

const char* tav_quoted(const char* name)
{
    static std::string shown[4];
    static unsigned next = 0;
    std::string& text = shown[next++ % 4];
    text.clear();
    append_escaped(name, strlen(name), &text);
    return text.c_str();
}

void tavrel_progress(const char* place, const char* name)
{
    clear_progress();
    if (place == nullptr) {
        return;
    }
    // The line never reaches the terminal's last column, where it would
    // wrap: a long name loses its middle, which says least.
    std::string escaped;
    append_escaped(name, strlen(name), &escaped);
    const size_t width = platform_terminal_columns(stderr);
    const size_t room = (width > 0 ? width : 80) - 1;
    const size_t place_length = strlen(place);
    std::vector<size_t> starts; // where each character of the name starts
    std::vector<size_t> widths;
    size_t name_columns = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(escaped.data());
    for (size_t i = 0; i < escaped.size();) {
        uint32_t code = 0;
        size_t n = tav_utf8_sequence(bytes + i, escaped.size() - i, &code);
        n = n != 0 ? n : 1;
        starts.push_back(i);
        widths.push_back(columns_of(code));
        name_columns += widths.back();
        i += n;
    }
    std::string line = "\r";
    line += place;
    size_t columns = place_length;
    if (place_length + name_columns <= room) {
        line += escaped;
        columns += name_columns;
    } else if (room > place_length + 3) {
        // The start and the end of the name, in about equal parts, around "...".
        const size_t keep = room - place_length - 3;
        size_t head = 0;
        size_t head_columns = 0;
        while (head < starts.size() && head_columns + widths[head] <= keep / 2) {
            head_columns += widths[head++];
        }
        size_t tail = starts.size();
        size_t tail_columns = 0;
        while (tail > head && tail_columns + widths[tail - 1] <= keep - head_columns) {
            tail_columns += widths[--tail];
        }
        line.append(escaped, 0, head < starts.size() ? starts[head] : escaped.size());
        line += "...";
        line.append(escaped, tail < starts.size() ? starts[tail] : escaped.size(), std::string::npos);
        columns += head_columns + 3 + tail_columns;
    }
    platform_write_error(line.data(), line.size());
    progress_shown = columns;
}

int tav_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    return platform_write_output(text.data(), text.size());
}

void tav_note(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    write_line(text.c_str());
}

void tav_report(int err, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vreport(err, format, args);
    va_end(args);
}

void tav_write_lines(const std::string& lines)
{
    if (lines.empty()) {
        return;
    }
    clear_progress();
    platform_write_error(lines.data(), lines.size());
}

void tav_hold_lines()
{
    lines_held = true;
}

std::string tav_take_lines()
{
    std::string lines;
    lines.swap(held_lines);
    return lines;
}

void tav_progress(const char* place, const char* name)
{
    tavrel_progress(place, name);
}

std::string tav_vreport_on(const char* file, int err, const char* format, va_list args)
{
    const char* const before = tavrel_now().input_name;
    tavrel_now().input_name = file;
    const std::string text = vreport(err, format, args);
    tavrel_now().input_name = before;
    return text;
}

std::string tav_report_on(const char* file, int err, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = tav_vreport_on(file, err, format, args);
    va_end(args);
    return text;
}

void tav_usage(const char* synopsis)
{
    clear_progress();
    const std::string text = std::string("usage: ") + tavrel_program_name() + " " + synopsis + "\ntry '" +
                             tavrel_program_name() + " --help' for the options\n";
    platform_write_error(text.data(), text.size());
    end_with_failure(usage_status);
}

void tav_refuse(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fatal_report(tav_reason_failed, 0, format, args);
    va_end(args);
    end_with_failure(usage_status);
}

void tav_error(const char* message)
{
    tav_errorf(0, "%s", message);
}

void tav_errorf(int err, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fatal_report(tav_reason_failed, err, format, args);
    va_end(args);
    end_with_failure();
}

void tav_fail(TavReason reason, int err, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    fatal_report(reason, err, format, args);
    va_end(args);
    end_with_failure();
}

TavFailure tav_take_failure()
{
    TavFailure failure = {tav_reason_none, std::string()};
    std::swap(failure, last_failure);
    return failure;
}

const char* tav_reason_code(TavReason reason)
{
    switch (reason) {
    case tav_reason_none:
        return nullptr;
    case tav_reason_failed:
        return "failed";
    case tav_reason_exists:
        return "exists";
    case tav_reason_not_image:
        return "not-image";
    case tav_reason_truncated:
        return "truncated";
    case tav_reason_bad_header:
        return "bad-header";
    case tav_reason_too_large:
        return "too-large";
    case tav_reason_cannot_read:
        return "cannot-read";
    case tav_reason_cannot_write:
        return "cannot-write";
    case tav_reason_not_regular:
        return "not-regular";
    case tav_reason_collides:
        return "collides";
    case tav_reason_changed:
        return "changed";
    case tav_reason_differs:
        return "differs";
    case tav_reason_interrupted:
        return "interrupted";
    case tav_reason_worker_ended:
        return "worker-ended";
    }
    return "failed";
}
