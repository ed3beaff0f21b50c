// Opening the input: a named file, or standard input for "-".  A file that
// cannot be opened, a directory, and the -o file itself are reported, and
// every later report names the file.  An empty name is no file, and never
// the folder that some systems would take it for.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "imaging/tavrel_layer.h"

FILE* tav_open_read(const char* path)
{
    tavrel_run.input_opened = true;
    tavrel_run.input_name = strcmp(path, "-") == 0 || *path == '\0' ? nullptr : path;
    if (*path == '\0') {
        tav_fail(tav_reason_cannot_read, 0, "cannot convert '': empty file name");
    }
    if (strcmp(path, "-") == 0) {
        tavrel_output_check_input(stdin);
        return stdin;
    }
    int err = 0;
    FILE* file = platform_open_read(path, &err);
    if (file == nullptr) {
        tav_fail(tav_reason_cannot_read, err, "cannot open '%s'", path);
    }
    tavrel_run.input_stream = file;
    tavrel_output_check_input(file);
    return file;
}

FILE* tav_try_open_read(const char* path)
{
    tavrel_run.input_name = strcmp(path, "-") == 0 || *path == '\0' ? nullptr : path;
    if (*path == '\0') {
        tav_report(0, "cannot convert '': empty file name");
        return nullptr;
    }
    if (strcmp(path, "-") == 0) {
        return stdin;
    }
    int err = 0;
    FILE* file = platform_open_read(path, &err);
    if (file == nullptr) {
        tav_report(err, "cannot open '%s'", path);
    }
    return file;
}

void tav_wait_for_enter()
{
    platform_wait_for_enter();
}

void tav_input_done()
{
    tavrel_run.input_name = nullptr;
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
