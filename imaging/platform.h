// Everything that differs between the platforms gould2ppm runs on: binary
// standard streams, the command line's text, opening a file by its name,
// making an output file whole before it replaces another, and writing a
// report to standard error.  The rest of the program is plain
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
#include <cstdlib>
#include <cstring>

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

// The wide name by which the system is to open the file of a UTF-8 name,
// or nullptr when the name is not valid UTF-8; the caller frees it.
//
// Windows refuses a path of MAX_PATH (260) characters or more unless it is
// in the \\?\ form, which the system takes literally: no '/' for '\', no
// '.' or '..', no current folder.  So the full path of a long name is made
// first, by GetFullPathNameW, which resolves all of those, and then takes
// the prefix: C:\... becomes \\?\C:\..., and \\server\share\... becomes
// \\?\UNC\server\share\...  A name already in the \\?\ form, a device
// name (\\.\...), and every name whose full path is shorter stay as they
// are given.
inline wchar_t* platform_wide_path(const char* path)
{
    int units;
    wchar_t* wide = platform_wide(path, -1, &units);
    if (wide == nullptr || wcsncmp(wide, L"\\\\?\\", 4) == 0 || wcsncmp(wide, L"\\\\.\\", 4) == 0) {
        return wide;
    }
    const DWORD size = GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (size == 0 || size - 1 < MAX_PATH) {
        return wide;
    }
    wchar_t* full = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * size));
    const DWORD length = full != nullptr ? GetFullPathNameW(wide, size, full, nullptr) : 0;
    if (length == 0 || length >= size) {
        free(full);
        return wide;
    }
    const bool unc = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t* const prefix = unc ? L"\\\\?\\UNC\\" : L"\\\\?\\";
    const wchar_t* const rest = unc ? full + 2 : full;
    const size_t long_size = wcslen(prefix) + wcslen(rest) + 1;
    wchar_t* long_name = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * long_size));
    if (long_name != nullptr) {
        wcscpy(long_name, prefix);
        wcscat(long_name, rest);
        free(wide);
        wide = long_name;
    }
    free(full);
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
    wchar_t* name = platform_wide_path(path);
    if (name == nullptr) {
        *err = EILSEQ;
        return nullptr;
    }
    FILE* file = _wfopen(name, L"rb");
    *err = errno;
    const DWORD attributes = GetFileAttributesW(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        if (file != nullptr) {
            fclose(file);
            file = nullptr;
        }
        *err = EISDIR;
    }
    free(name);
    return file;
}

// errno value of a Windows error code, for the reports.
inline int platform_errno(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    default:
        return EIO;
    }
}

// What stands at an output file's name.
enum PlatformOutputKind {
    platform_output_missing,   // nothing: the file is made
    platform_output_regular,   // a file, replaced whole
    platform_output_special,   // a device or a pipe, written into
    platform_output_directory, // refused
};

// Looks at the output name: what kind of thing it names, and the name of
// the file to replace in *target (on Windows, the name itself).  *mode is
// for POSIX permission bits and is 0 here.  Returns 0, or an errno value.
inline int platform_inspect_output(const char* name, char** target, PlatformOutputKind* kind,
                                   unsigned* mode)
{
    *mode = 0;
    *kind = platform_output_missing;
    *target = _strdup(name);
    wchar_t* wide = platform_wide_path(name);
    if (wide == nullptr || *target == nullptr) {
        free(wide);
        return wide == nullptr ? EILSEQ : ENOMEM;
    }
    if (wcsncmp(wide, L"\\\\.\\", 4) == 0) {
        *kind = platform_output_special; // \\.\ names a device or a pipe
    } else {
        const DWORD attributes = GetFileAttributesW(wide);
        // Device names such as NUL or CON have no attributes on some systems
        // and ordinary ones on others: what the name opens tells.
        HANDLE handle = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            *kind = platform_output_directory;
        } else if (handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK) {
            *kind = platform_output_special;
        } else if (attributes != INVALID_FILE_ATTRIBUTES || handle != INVALID_HANDLE_VALUE) {
            *kind = platform_output_regular;
        }
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    free(wide);
    return 0;
}

// Opens an output name for writing as it is (a device or a pipe).
inline FILE* platform_open_write(const char* name, int* err)
{
    wchar_t* wide = platform_wide_path(name);
    if (wide == nullptr) {
        *err = EILSEQ;
        return nullptr;
    }
    FILE* file = _wfopen(wide, L"wb");
    *err = errno;
    free(wide);
    return file;
}

// The temporary file that an output is written to until it is whole: its
// wide name, while it exists.  A console event (Ctrl-C, Ctrl-Break, the
// window closed) removes it before the program ends; the lock keeps that
// apart from the rename that publishes the file.
inline wchar_t* platform_guarded = nullptr;
inline CRITICAL_SECTION platform_guard_lock;
inline bool platform_guard_ready = false;

inline BOOL WINAPI platform_on_console_event(DWORD)
{
    EnterCriticalSection(&platform_guard_lock);
    if (platform_guarded != nullptr) {
        // Shared for deletion, so it goes although it is still open.
        DeleteFileW(platform_guarded);
        platform_guarded = nullptr;
    }
    // Ends the program as the system's own handler does, with the status
    // that says it was interrupted; the lock stays taken, so no rename can
    // follow.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Makes a new temporary file, exclusively, in the folder of `target`, and
// guards it as above.  *temp receives its name (UTF-8).  `mode` is for
// POSIX systems and unused here.
inline FILE* platform_create_temp(const char* target, long mode, char** temp, int* err)
{
    (void)mode;
    *temp = nullptr;
    if (!platform_guard_ready) {
        InitializeCriticalSection(&platform_guard_lock);
        platform_guard_ready = true;
        SetConsoleCtrlHandler(platform_on_console_event, TRUE);
    }
    size_t folder = strlen(target);
    while (folder > 0 && target[folder - 1] != '/' && target[folder - 1] != '\\' &&
           target[folder - 1] != ':') {
        --folder;
    }
    const size_t size = folder + 32;
    char* name = static_cast<char*>(malloc(size));
    if (name == nullptr) {
        *err = ENOMEM;
        return nullptr;
    }
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long tag = (GetTickCount() * 2654435761u) ^ (GetCurrentProcessId() << 16) ^
                                  (++counter * 40503u);
        snprintf(name, size, "%.*s.gould2ppm-%08lx.tmp", static_cast<int>(folder), target,
                 tag & 0xFFFFFFFFul);
        wchar_t* wide = platform_wide_path(name);
        if (wide == nullptr) {
            free(name);
            *err = EILSEQ;
            return nullptr;
        }
        // CREATE_NEW: never an existing file, nor a link.
        HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            free(wide);
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            free(name);
            *err = platform_errno(error);
            return nullptr;
        }
        EnterCriticalSection(&platform_guard_lock);
        platform_guarded = wide;
        LeaveCriticalSection(&platform_guard_lock);
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
        FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        if (file == nullptr) {
            *err = errno;
            if (fd >= 0) {
                _close(fd);
            } else {
                CloseHandle(handle);
            }
            EnterCriticalSection(&platform_guard_lock);
            DeleteFileW(wide);
            platform_guarded = nullptr;
            LeaveCriticalSection(&platform_guard_lock);
            free(wide);
            free(name);
            return nullptr;
        }
        *temp = name;
        return file;
    }
    free(name);
    *err = EEXIST;
    return nullptr;
}

// Renames the closed temporary file over `target`, replacing it.  Returns
// 0, or an errno value; the temporary file is left for platform_discard.
inline int platform_publish(const char* temp, const char* target)
{
    wchar_t* wide_target = platform_wide_path(target);
    if (wide_target == nullptr) {
        return EILSEQ;
    }
    EnterCriticalSection(&platform_guard_lock);
    int result = 0;
    if (platform_guarded == nullptr) {
        result = EINTR; // removed on the way out of the program
    } else if (MoveFileExW(platform_guarded, wide_target, MOVEFILE_REPLACE_EXISTING)) {
        free(platform_guarded);
        platform_guarded = nullptr;
    } else {
        result = platform_errno(GetLastError());
    }
    LeaveCriticalSection(&platform_guard_lock);
    free(wide_target);
    (void)temp;
    return result;
}

// Removes the (closed) temporary file.
inline void platform_discard(const char* temp)
{
    (void)temp;
    EnterCriticalSection(&platform_guard_lock);
    if (platform_guarded != nullptr) {
        DeleteFileW(platform_guarded);
        free(platform_guarded);
        platform_guarded = nullptr;
    }
    LeaveCriticalSection(&platform_guard_lock);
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
#include <signal.h>
#include <unistd.h>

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

// What stands at an output file's name.
enum PlatformOutputKind {
    platform_output_missing,   // nothing: the file is made
    platform_output_regular,   // a file, replaced whole
    platform_output_special,   // a device, a FIFO or a socket, written into
    platform_output_directory, // refused
};

// The folder part of a name, with its final '/': "" for a name without one.
inline size_t platform_folder_length(const char* name)
{
    const char* slash = strrchr(name, '/');
    return slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
}

// Looks at the output name, following symbolic links as a shell's > does:
// the file to replace, a link's target, goes to *target (malloc'd), what it
// is to *kind and its permission bits to *mode.  Returns 0, or an errno
// value.
inline int platform_inspect_output(const char* name, char** target, PlatformOutputKind* kind,
                                   unsigned* mode)
{
    *kind = platform_output_missing;
    *mode = 0;
    char* path = strdup(name);
    for (int links = 0; path != nullptr; ++links) {
        struct stat info;
        if (lstat(path, &info) != 0) {
            if (errno != ENOENT) {
                free(path);
                return errno;
            }
            break; // made new, also at the end of a dangling link
        }
        if (!S_ISLNK(info.st_mode)) {
            *kind = S_ISREG(info.st_mode)   ? platform_output_regular
                    : S_ISDIR(info.st_mode) ? platform_output_directory
                                            : platform_output_special;
            *mode = static_cast<unsigned>(info.st_mode & 07777);
            break;
        }
        if (links == 40) {
            free(path);
            return ELOOP;
        }
        char link[4096];
        const ssize_t length = readlink(path, link, sizeof link);
        if (length < 0 || static_cast<size_t>(length) >= sizeof link) {
            free(path);
            return length < 0 ? errno : ENAMETOOLONG;
        }
        // A relative link is relative to the folder that holds it.
        const size_t folder = link[0] == '/' ? 0 : platform_folder_length(path);
        char* next = static_cast<char*>(malloc(folder + static_cast<size_t>(length) + 1));
        if (next != nullptr) {
            memcpy(next, path, folder);
            memcpy(next + folder, link, static_cast<size_t>(length));
            next[folder + static_cast<size_t>(length)] = '\0';
        }
        free(path);
        path = next;
    }
    *target = path;
    return path != nullptr ? 0 : ENOMEM;
}

// Opens an output name for writing as it is (a device, a FIFO, a socket).
inline FILE* platform_open_write(const char* name, int* err)
{
    FILE* file = fopen(name, "wb");
    *err = errno;
    return file;
}

// The temporary file that an output is written to until it is whole, while
// it exists.  SIGINT, SIGTERM and SIGHUP remove it and then end the
// program by the same signal.  The signals are blocked while the name is
// set or cleared, so the handler never sees it half made.
inline const char* volatile platform_guarded = nullptr;

extern "C" inline void platform_on_signal(int signal_number)
{
    if (platform_guarded != nullptr) {
        unlink(platform_guarded);
    }
    signal(signal_number, SIG_DFL);
    raise(signal_number); // delivered when the handler returns
}

inline sigset_t platform_guarded_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

inline void platform_set_guarded(const char* path)
{
    const sigset_t set = platform_guarded_signals();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    platform_guarded = path;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Makes a new temporary file, exclusively, in the folder of `target`, and
// guards it as above.  It gets permission bits `mode`, or when mode is -1
// those of a new file (0666 less the umask).  *temp receives its name.
inline FILE* platform_create_temp(const char* target, long mode, char** temp, int* err)
{
    *temp = nullptr;
    const size_t folder = platform_folder_length(target);
    static const char pattern[] = ".gould2ppm-XXXXXX";
    char* name = static_cast<char*>(malloc(folder + sizeof pattern));
    if (name == nullptr) {
        *err = ENOMEM;
        return nullptr;
    }
    memcpy(name, target, folder);
    memcpy(name + folder, pattern, sizeof pattern);

    // A signal that the caller has set aside (nohup's SIGHUP) stays so.
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const int signal_number : signals) {
        struct sigaction old;
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = platform_on_signal;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    }
    const sigset_t set = platform_guarded_signals();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    const int fd = mkstemp(name); // O_EXCL: never an existing file, nor a link
    *err = errno;
    if (fd >= 0) {
        platform_guarded = name;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
        free(name);
        return nullptr;
    }
    if (mode < 0) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = static_cast<long>(0666 & ~mask);
    }
    fchmod(fd, static_cast<mode_t>(mode));
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        *err = errno;
        close(fd);
        platform_set_guarded(nullptr);
        unlink(name);
        free(name);
        return nullptr;
    }
    *temp = name;
    return file;
}

// Renames the closed temporary file over `target`, replacing it.  Returns
// 0, or an errno value; the temporary file is then left for
// platform_discard.
inline int platform_publish(const char* temp, const char* target)
{
    const sigset_t set = platform_guarded_signals();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    const int result = rename(temp, target) == 0 ? 0 : errno;
    if (result == 0) {
        platform_guarded = nullptr;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return result;
}

// Removes the temporary file.
inline void platform_discard(const char* temp)
{
    const sigset_t set = platform_guarded_signals();
    sigset_t old;
    sigprocmask(SIG_BLOCK, &set, &old);
    unlink(temp);
    platform_guarded = nullptr;
    sigprocmask(SIG_SETMASK, &old, nullptr);
}
#endif

#endif
