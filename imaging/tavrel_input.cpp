// Opening the input: a named file, or standard input for "-".  A file that
// cannot be opened, a directory, and the -o file itself are reported, and
// every later report names the file.  An empty name is no file, and never
// the folder that some systems would take it for.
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
        tav_fail(tav_reason_cannot_read, err, "cannot open '%s'", path);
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
        tav_report(err, "cannot open '%s'", path);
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

long long tav_bytes_left(FILE* stream)
{
    return platform_bytes_left(stream);
}
