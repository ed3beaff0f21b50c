// Opening the input: a named file, or standard input for "-".  A file that
// cannot be opened, a directory, and the -o file itself are reported, and
// every later report names the file.  An empty name is no file, and never
// the folder that some systems would take it for.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "imaging/tavrel_layer.h"

namespace {

// The one open of the input, for both calls below: "-" is standard input,
// an empty name no file (-1 in *err), anything else opened by the
// platform (nullptr with the reason in *err).  From here on the reports
// name the file, and the stream is the run's until it is closed.
FILE* open_input(const char* path, int* err)
{
    const bool standard = strcmp(path, "-") == 0;
    tavrel_now().input_name = standard || *path == '\0' ? nullptr : path;
    *err = *path == '\0' ? -1 : 0;
    FILE* const file = *path == '\0' ? nullptr : standard ? stdin : platform_open_read(path, err);
    if (file != nullptr && file != stdin) {
        tavrel_now().input_stream = file;
    }
    return file;
}

// The report of an input that cannot be opened: a folder's with the
// command's note.
void report_open_failure(const char* path, int err, bool fatal)
{
    const char* const note = tavrel_run.settings.folder_note;
    if (err == EISDIR && note != nullptr && fatal) {
        tav_fail(tav_reason_cannot_read, 0, "cannot open '%s': %s (%s)", path, platform_error_text(err), note);
    } else if (err == EISDIR && note != nullptr) {
        tav_report(0, "cannot open '%s': %s (%s)", path, platform_error_text(err), note);
    } else if (fatal) {
        tav_fail(tav_reason_cannot_read, err, "cannot open '%s'", path);
    } else {
        tav_report(err, "cannot open '%s'", path);
    }
}

} // namespace

FILE* tav_open_read(const char* path)
{
    tavrel_now().input_opened = true;
    int err = 0;
    FILE* const file = open_input(path, &err);
    if (err == -1) {
        tav_fail(tav_reason_cannot_read, 0, "cannot convert '': empty file name");
    }
    if (file == nullptr) {
        report_open_failure(path, err, true);
    }
    tavrel_output_check_input(file);
    return file;
}

FILE* tav_try_open_read(const char* path)
{
    int err = 0;
    FILE* const file = open_input(path, &err);
    if (err == -1) {
        tav_report(0, "cannot convert '': empty file name");
    } else if (file == nullptr) {
        report_open_failure(path, err, false);
    } else {
        tavrel_output_check_input(file);
    }
    return file;
}

void tav_wait_for_enter()
{
    platform_wait_for_enter();
}

void tav_input_done()
{
    tavrel_now().input_name = nullptr;
}

long long tav_tell(FILE* stream)
{
    return platform_tell(stream);
}

bool tav_seek(FILE* stream, long long offset)
{
    return platform_seek(stream, offset);
}

long long tav_bytes_left(FILE* stream, long long* at, long long taken)
{
    return platform_bytes_left(stream, at, taken);
}
