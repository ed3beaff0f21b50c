// Where the image goes: the output buffer in front of the stream that the
// command writes to, and with -o FILE the file that takes its place, from
// its opening before any input is read to its publishing at tav_close.  A
// failed write is reported, naming FILE or "output".
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/platform.h"
#include "imaging/tavrel_layer.h"

namespace {

const TavrelRun& run = tavrel_run;

[[noreturn]] void report_write_failure(int err)
{
    TavrelContext& now = tavrel_now();
    if (now.output_name != nullptr) {
        tav_fail(tav_reason_cannot_write, err, "cannot write '%s'", now.output_name);
    }
    tav_fail(tav_reason_cannot_write, err, "cannot write output");
}

// The stream that output bound for output_stream goes to.
FILE* output_sink()
{
    TavrelContext& now = tavrel_now();
    return now.output_file != nullptr ? now.output_file : now.output_stream;
}

// Writes out the buffered output.  A failure is reported after the buffer
// is emptied, so the report does not try to write it again.
void flush_output()
{
    TavrelContext& now = tavrel_now();
    if (now.output_pending == 0) {
        return;
    }
    const size_t count = now.output_pending;
    now.output_pending = 0;
    errno = 0;
    if (fwrite(now.output_buffer, 1, count, output_sink()) != count) {
        report_write_failure(errno);
    }
}

} // namespace

void tavrel_fresh_context()
{
    // What the last left open, which its end did not publish, goes.
    tavrel_output_discard();
    tavrel_png_release(tavrel_now().png);
    // Made anew where the last one stood: a batch of many small files does
    // not pay the allocation of its buffers for each of them.
    tavrel_run.now->~TavrelContext();
    new (tavrel_run.now) TavrelContext; // its buffers as they come
}

namespace {

// A file that came to a batch's new image's name since the plan: found as
// it is opened, or as it is published, which never replaces it.
[[noreturn]] void report_came_since()
{
    tav_fail(tav_reason_exists, 0, "not converted: its image exists");
}

} // namespace

// Opens what --output names, before any input is read, so that a file that
// cannot be written or replaced is reported at once.
void tavrel_output_open(const char* name, PlatformOutputKind kind)
{
    TavrelContext& now = tavrel_now();
    if (name == nullptr || strcmp(name, "-") == 0) {
        return;
    }
    now.output_name = name;
    now.output_kind = kind;
    PlatformOutputStep step;
    const int err = platform_output_open(name, kind, &now.output, &now.output_file, &step);
    if (err == EEXIST && kind == platform_output_new) {
        report_came_since();
    }
    if (err != 0 && step == platform_output_refusing) {
        tav_fail(tav_reason_not_regular, 0,
                 "not converted: its image '%s' is no regular file (a device, a FIFO, a socket, or a link to one), "
                 "which a batch never writes into",
                 name);
    }
    if (err == 0 && run.settings.verify && !platform_output_publishes(now.output)) {
        tav_fail(tav_reason_cannot_write, 0, "cannot verify '%s': what stands there is written into, not published",
                 name);
    }
    if (err != 0 && step == platform_output_keeping) {
        tav_fail(tav_reason_cannot_write, err, "cannot replace '%s': cannot keep its access control list", name);
    } else if (err != 0) {
        tav_fail(tav_reason_cannot_write, err, "cannot %s '%s'", step == platform_output_opening ? "write" : "replace", name);
    }
}

// The output file is never the input: the image would take its place.
void tavrel_output_check_input(FILE* input)
{
    TavrelContext& now = tavrel_now();
    if (now.output_name != nullptr && platform_output_is_input(now.output, input)) {
        tav_fail(tav_reason_collides, 0, "cannot write '%s': it is the input file", now.output_name);
    }
}

// Before the first byte of output: the input read from standard input is
// checked against the output file now, and an output file written into is
// emptied, as > would have done.
void tavrel_output_begin()
{
    TavrelContext& now = tavrel_now();
    if (now.output_begun || now.output_name == nullptr) {
        return;
    }
    now.output_begun = true;
    if (!now.input_opened) {
        tavrel_output_check_input(stdin);
    }
    const int err = platform_output_begin(now.output);
    if (err != 0) {
        report_write_failure(err);
    }
}

void tavrel_output_count(size_t count)
{
    TavrelContext& now = tavrel_now();
    if (platform_interrupted()) {
        tav_fail(tav_reason_interrupted, 0, "not converted: the batch was interrupted");
    }
    if (run.limit_output_bytes != 0 && count > run.limit_output_bytes - now.output_bytes) {
        tav_fail(tav_reason_too_large, 0, "output exceeds the set limit");
    }
    now.output_bytes += count;
}

// Writes out what the buffer holds when it is full or bound for another
// stream.
unsigned char* tavrel_output_space(FILE* out, size_t* room)
{
    TavrelContext& now = tavrel_now();
    if (out != now.output_stream) {
        flush_output();
        now.output_stream = out;
    }
    if (now.output_pending == tavrel_output_buffer_size) {
        flush_output();
    }
    *room = tavrel_output_buffer_size - now.output_pending;
    return now.output_buffer + now.output_pending;
}

unsigned char* tavrel_output_room(FILE* out, size_t n)
{
    TavrelContext& now = tavrel_now();
    if (n > tavrel_output_buffer_size) {
        return nullptr;
    }
    if (out != now.output_stream) {
        flush_output();
        now.output_stream = out;
    }
    if (tavrel_output_buffer_size - now.output_pending < n) {
        flush_output();
    }
    return now.output_buffer + now.output_pending;
}

void tavrel_output_advance(size_t n)
{
    tavrel_now().output_pending += n;
}

void tavrel_output_write(FILE* out, const void* bytes, size_t count)
{
    tavrel_output_count(count);
    const unsigned char* from = static_cast<const unsigned char*>(bytes);
    // Half the buffer or more (a PNG's whole IDAT chunk) goes straight to
    // the stream after what the buffer holds, where a copy would fill the
    // buffer only to write it.
    if (count >= tavrel_output_buffer_size / 2) {
        TavrelContext& now = tavrel_now();
        if (out != now.output_stream) {
            flush_output();
            now.output_stream = out;
        }
        flush_output();
        errno = 0;
        if (fwrite(from, 1, count, output_sink()) != count) {
            report_write_failure(errno);
        }
        return;
    }
    while (count != 0) {
        size_t room;
        unsigned char* to = tavrel_output_space(out, &room);
        const size_t n = count < room ? count : room;
        memcpy(to, from, n);
        tavrel_now().output_pending += n;
        from += n;
        count -= n;
    }
}

// A failure here is not reported again: the report on its way says what
// failed.
void tavrel_output_flush_at_exit()
{
    TavrelContext& now = tavrel_now();
    if (run.settings.batch && now.output_file == nullptr) {
        now.output_pending = 0; // a batch writes its images to their files alone
        return;
    }
    if (now.output_pending != 0) {
        fwrite(now.output_buffer, 1, now.output_pending, output_sink());
        now.output_pending = 0;
    }
    if (output_sink() != nullptr) {
        fflush(output_sink());
    }
}

// The temporary file goes, and a FILE that the open made.
void tavrel_output_discard()
{
    TavrelContext& now = tavrel_now();
    if (now.output_name == nullptr) {
        return;
    }
    if (now.output_file != nullptr) {
        fclose(now.output_file);
        now.output_file = nullptr;
    }
    platform_output_discard(now.output);
    now.output = nullptr;
}

void tav_close(FILE* stream)
{
    TavrelContext& now = tavrel_now();
    if (stream != now.output_stream) {
        if (stream == now.input_stream) {
            now.input_stream = nullptr;
        }
        platform_close_read(stream);
        return;
    }
    flush_output();
    // The stream written to: the output file with -o, which must be whole,
    // flushed and closed before it is published.
    FILE* const sink = output_sink();
    now.output_stream = nullptr;
    errno = 0;
    if (fflush(sink) != 0 || ferror(sink)) {
        report_write_failure(errno);
    }
    now.output_file = nullptr;
    errno = 0;
    if (fclose(sink) != 0) {
        report_write_failure(errno);
    }
    if (now.output_name != nullptr && run.settings.verify) {
        tavrel_verify_output();
    }
    if (now.output_name != nullptr) {
        // Published or not, nothing is left to discard.
        const char* const name = now.output_name;
        now.output_name = nullptr;
        PlatformOutput* const output = now.output;
        now.output = nullptr;
        const int err = platform_output_publish(output);
        if (err == EEXIST && now.output_kind == platform_output_new) {
            report_came_since();
        }
        if (err != 0) {
            tav_fail(tav_reason_cannot_write, err, "cannot replace '%s'", name);
        }
    }
    if (sink != stream && !run.settings.batch) {
        // The stream the command wrote to took nothing; it is closed as
        // asked (in a batch, it serves every file).
        fclose(stream);
    }
}

void tavrel_verify_output()
{
    TavrelContext& now = tavrel_now();
    const char* const name = now.output_name;
    FILE* back = nullptr;
    const int err = platform_output_reader(now.output, &back);
    if (err != 0) {
        tav_fail(tav_reason_cannot_write, err, "cannot read back '%s'", name);
    }
    TavImageRead image;
    const bool whole = tav_read_image(back, &image);
    fclose(back);
    if (!whole || image.png != (run.settings.format == tav_format_png) || image.cols != now.image_cols ||
        image.rows != now.image_rows || !tav_digests_equal(image.digest, now.written)) {
        tav_fail(tav_reason_differs, 0, "not converted: its image '%s', read back, is not the image of its pixels",
                 name);
    }
}

const PlatformOutput* tav_output_file()
{
    return tavrel_now().output;
}

bool tav_verifies()
{
    return run.settings.verify;
}

FILE* tav_open_existing_image(const char* name, int* err)
{
    return platform_open_regular(name, err);
}
