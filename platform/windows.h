// What the Windows files of the platform interface share: text between
// UTF-8 and wide characters (windows_streams.cpp), names and identities
// (windows_files.cpp), the console's handler (windows_output.cpp) and the
// workers that it knows of (windows_processes.cpp).  The interface itself
// is platform.h.  Every one of those files includes this header alone:
// it brings the system's headers and the library's that they all use.
#ifndef GOULD2PPM_PLATFORM_WINDOWS_H
#define GOULD2PPM_PLATFORM_WINDOWS_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <wchar.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

// The wide forms of a UTF-8 name, which the system opens: a file's
// whatever it is called, and the user's -o FILE as cmd's > takes it; the
// long-name test calls them too.  nullptr for a name that is not UTF-8;
// the caller frees them.
wchar_t* platform_wide_path(const char* path);
wchar_t* platform_user_wide_path(const char* path);

namespace windows {

// UTF-8 of a wide string, in storage that lives until the program ends, or
// nullptr when it has none; the wide form of UTF-8 text, which the caller
// frees, with its length in *units; the errno value of a system error.
char* utf8_of(const wchar_t* wide);
wchar_t* wide_of(const char* text, int length, int* units);
int errno_of(DWORD error);

// Names as NTFS compares them: each character by its capital; a match of
// * and ? in capitals; a name below a folder.
std::wstring capitals(const std::wstring& text);
bool matches(const wchar_t* name, const wchar_t* pattern);
std::string joined(const std::string& folder, const std::string& name);

// The identity of what a handle, or a wide name, has open.
bool id_of_handle(HANDLE handle, PlatformFileId* id);
bool id_of_name(const wchar_t* name, PlatformFileId* id);

// The batch's workers, which a console event waits for.
extern HANDLE worker_handles[MAXIMUM_WAIT_OBJECTS];
extern volatile DWORD worker_count;

// The handler of console events, and the output file's lock, once a run.
void install_console_handler();

} // namespace windows

#endif
