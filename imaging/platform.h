// Everything that differs between the platforms gould2ppm runs on: binary
// standard streams, the command line's text, opening a file by its name,
// and writing a report to standard error.  The rest of the program is plain
// standard C++ with stdio streams and no #ifdef.
//
// Names travel through the program as UTF-8 on Windows and as the bytes
// they are on POSIX systems, so the run and the image layer handle both as
// plain char strings.
#ifndef GOULD2PPM_IMAGING_PLATFORM_H
#define GOULD2PPM_IMAGING_PLATFORM_H

#include <cerrno>
#include <cstddef>
#include <cstdio>

#include <sys/stat.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

// The C runtime's own parse of the wide command line, the one its wmain
// start-up uses; msvcrt.dll exports it.
struct PlatformStartupInfo {
    int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              PlatformStartupInfo* info);

// Windows opens the standard streams in text mode, which turns 0x0A into
// 0x0D 0x0A on output and ends input at 0x1A.  Switch all three to binary,
// and make binary the default mode of every stream opened later.
inline void platform_binary_streams()
{
    _fmode = _O_BINARY;
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// UTF-8 of a wide string, in storage that lives until the program ends, or
// nullptr when the text has no UTF-8 form (an unpaired surrogate).
inline char* platform_utf8(const wchar_t* wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0,
                                         nullptr, nullptr);
    char* text = size > 0 ? static_cast<char*>(malloc(static_cast<size_t>(size))) : nullptr;
    if (text == nullptr ||
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, text, size, nullptr,
                            nullptr) != size) {
        free(text);
        return nullptr;
    }
    return text;
}

// The wide form of `length` bytes of UTF-8 text (-1: up to and with its
// terminating 0), and its number of wide characters in *units; nullptr
// when the text is not valid UTF-8.  The caller frees it.
inline wchar_t* platform_wide(const char* text, int length, int* units)
{
    *units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
    wchar_t* wide = *units > 0 ? static_cast<wchar_t*>(malloc(sizeof(wchar_t) * static_cast<size_t>(*units)))
                               : nullptr;
    if (wide == nullptr ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, wide, *units) != *units) {
        free(wide);
        return nullptr;
    }
    return wide;
}

// The C runtime hands main the command line narrowed to the ANSI code page,
// which loses every character outside it.  Take the wide command line
// instead, as UTF-8.  Returns the position (from 1) of an argument that
// has no UTF-8 form, or 0 when all of them converted.
inline int platform_arguments(int* argc, char*** argv)
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** env = nullptr;
    PlatformStartupInfo info = {0};
    if (__wgetmainargs(&count, &wide, &env, 0, &info) != 0 || wide == nullptr) {
        return 0; // keep the narrow arguments
    }
    char** args = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (args == nullptr) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        args[i] = platform_utf8(wide[i]);
        if (args[i] == nullptr) {
            return i != 0 ? i : 1;
        }
    }
    *argc = count;
    *argv = args;
    return 0;
}

// Opens a file by its UTF-8 name for reading in binary mode.  On failure,
// returns nullptr with the reason in *err; a directory is EISDIR.
inline FILE* platform_open_read(const char* path, int* err)
{
    int units;
    wchar_t* name = platform_wide(path, -1, &units);
    if (name == nullptr) {
        *err = EILSEQ;
        return nullptr;
    }
    FILE* file = _wfopen(name, L"rb");
    *err = errno;
    struct _stat info;
    if (_wstat(name, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR) {
        if (file != nullptr) {
            fclose(file);
            file = nullptr;
        }
        *err = EISDIR;
    }
    free(name);
    return file;
}

// Writes a report's text (UTF-8) to standard error: as wide text when that
// is a console, which then shows every character, and as the UTF-8 bytes
// otherwise (a file or a pipe).
inline void platform_write_error(const char* text, size_t length)
{
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) &&
        length > 0 && length < 0x7FFFFFFF) {
        int units;
        wchar_t* wide = platform_wide(text, static_cast<int>(length), &units);
        if (wide != nullptr) {
            fflush(stderr);
            DWORD written;
            WriteConsoleW(handle, wide, static_cast<DWORD>(units), &written, nullptr);
            free(wide);
            return;
        }
    }
    fwrite(text, 1, length, stderr);
}
#else
// POSIX streams are binary already, and the arguments are the bytes of the
// names as the system holds them.
inline void platform_binary_streams() {}

inline int platform_arguments(int*, char***)
{
    return 0;
}

// Opens a file for reading.  On failure, returns nullptr with the reason in
// *err; a directory is EISDIR, whether or not the system lets it be opened.
inline FILE* platform_open_read(const char* path, int* err)
{
    FILE* file = fopen(path, "rb");
    *err = errno;
    struct stat info;
    const bool is_directory = file != nullptr
                                  ? fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)
                                  : stat(path, &info) == 0 && S_ISDIR(info.st_mode);
    if (is_directory) {
        if (file != nullptr) {
            fclose(file);
            file = nullptr;
        }
        *err = EISDIR;
    }
    return file;
}

inline void platform_write_error(const char* text, size_t length)
{
    fwrite(text, 1, length, stderr);
}
#endif

#endif
