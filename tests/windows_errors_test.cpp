// In-process test of the Windows build's words for a file that another
// program holds open: reading it is EBUSY, which reads "in use by another
// program" (not "Permission denied", as the C runtime would say).  Built
// for Windows only and run under wine, whose server keeps the share modes
// as Windows does.  Prints each mismatch; exits 1 on any.
#include <cstdio>
#include <cstring>

#include "platform/windows.h"

int main()
{
    int failures = 0;
    const wchar_t* const name = L"held-open.gould";
    HANDLE writer = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) {
        printf("cannot make held-open.gould\n");
        return 1;
    }
    // Held, shared with no one: another program has it open.
    int err = 0;
    FILE* file = platform_open_read("held-open.gould", &err);
    if (file != nullptr || err != EBUSY) {
        printf("a file held open: %s, errno %d, where EBUSY was wanted\n", file != nullptr ? "opened" : "not opened",
               err);
        ++failures;
    }
    if (strcmp(platform_error_text(EBUSY), "in use by another program") != 0) {
        printf("EBUSY reads '%s'\n", platform_error_text(EBUSY));
        ++failures;
    }
    if (strcmp(platform_error_text(ENOENT), "The system cannot find the file specified") != 0) {
        printf("ENOENT reads '%s'\n", platform_error_text(ENOENT));
        ++failures;
    }
    if (file != nullptr) {
        fclose(file);
    }
    CloseHandle(writer);
    // Once it is closed, it opens.
    file = platform_open_read("held-open.gould", &err);
    if (file == nullptr) {
        printf("a file no longer held: errno %d\n", err);
        ++failures;
    } else {
        fclose(file);
    }
    DeleteFileW(name);
    return failures == 0 ? 0 : 1;
}
