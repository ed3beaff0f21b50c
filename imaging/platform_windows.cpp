// The platform interface on Windows: imaging/platform.h.
//
// Names are UTF-8 inside the program and wide text at the system, in the
// \\?\ form when they are long.  The output file of --output is opened
// by the system with every check that cmd's > makes: a read-only file
// (attribute R) is refused, a device name such as NUL or nul.ppm is written
// into, and a symbolic link at FILE is itself what is replaced (the file
// it points to keeps its content), while a junction, being a folder, is
// refused.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "imaging/platform.h"

#include <fcntl.h>
#include <io.h>
#include <wchar.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The long-name form of a UTF-8 name; the long-name test calls it too.
wchar_t* platform_wide_path(const char* path);

// The C runtime's own parse of the wide command line, the one its wmain
// start-up uses; msvcrt.dll exports it.
struct PlatformStartupInfo {
    int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              PlatformStartupInfo* info);

namespace {

// UTF-8 of a wide string, in storage that lives until the program ends, or
// nullptr when the text has no UTF-8 form (an unpaired surrogate).
char* utf8_of(const wchar_t* wide)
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
wchar_t* wide_of(const char* text, int length, int* units)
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

// errno value of a Windows error code, for the reports.
int errno_of(DWORD error)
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

} // namespace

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
wchar_t* platform_wide_path(const char* path)
{
    int units;
    wchar_t* wide = wide_of(path, -1, &units);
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

// Windows opens the standard streams in text mode, which turns 0x0A into
// 0x0D 0x0A on output and ends input at 0x1A.  Switch all three to binary,
// and make binary the default mode of every stream opened later.
void platform_standard_streams()
{
    _fmode = _O_BINARY;
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

// The C runtime hands main the command line narrowed to the ANSI code page,
// which loses every character outside it.  Take the wide command line
// instead, as UTF-8.  Its wildcards are expanded, as cmd leaves that to the
// program (gould2ppm --batch *.gould); a name cannot hold * or ? on
// Windows, and a pattern that matches nothing stays as it is.  Returns the
// position (from 1) of an argument that has no UTF-8 form, or 0 when all of
// them converted.
int platform_arguments(int* argc, char*** argv)
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** env = nullptr;
    PlatformStartupInfo info = {0};
    if (__wgetmainargs(&count, &wide, &env, 1, &info) != 0 || wide == nullptr) {
        return 0; // keep the narrow arguments
    }
    char** args = static_cast<char**>(calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
    if (args == nullptr) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        args[i] = utf8_of(wide[i]);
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
FILE* platform_open_read(const char* path, int* err)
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

namespace {

// The identity of what a handle has open.  A handle whose volume the
// system cannot name (wine's, for a standard stream that it inherited)
// still has its file index.
bool id_of_handle(HANDLE handle, PlatformFileId* id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        id->volume = info.dwVolumeSerialNumber;
        id->index = static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        return true;
    }
    FILE_ID_INFO file_id;
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &file_id, sizeof file_id)) {
        return false;
    }
    id->volume = file_id.VolumeSerialNumber;
    memcpy(&id->index, file_id.FileId.Identifier, sizeof id->index);
    return true;
}

// The identity of what a wide name leads to, links followed, folders too.
bool id_of_name(const wchar_t* name, PlatformFileId* id)
{
    HANDLE handle = CreateFileW(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool known = GetFileType(handle) == FILE_TYPE_DISK && id_of_handle(handle, id);
    CloseHandle(handle);
    return known;
}

} // namespace

bool platform_file_id(FILE* stream, PlatformFileId* id)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK && id_of_handle(handle, id);
}

int platform_input_id(const char* path, PlatformFileId* id)
{
    int err = 0;
    FILE* file = platform_open_read(path, &err);
    if (file == nullptr) {
        return err;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || !id_of_handle(handle, id)) {
        // A device has no identity of its own: its name serves.
        id->volume = 0;
        id->index = 0;
    }
    fclose(file);
    return 0;
}

int platform_image_id(const char* name, PlatformImageId* id)
{
    const size_t folder_length = platform_folder_length(name);
    if (name[folder_length] == '\0') {
        return EISDIR;
    }
    std::string folder(name, folder_length);
    if (folder.empty()) {
        folder = ".";
    } else if (folder.back() == ':') {
        folder += '.'; // C: is the drive's current folder
    }
    wchar_t* wide_folder = platform_wide_path(folder.c_str());
    wchar_t* wide = platform_wide_path(name);
    int err = 0;
    if (wide_folder == nullptr || wide == nullptr) {
        err = EILSEQ;
    } else if (!id_of_name(wide_folder, &id->folder)) {
        err = errno_of(GetLastError());
    } else {
        // Names are compared as NTFS compares them, each character by its
        // capital; a short (8.3) name is its long one.
        int units;
        wchar_t* base = wide_of(name + folder_length, -1, &units);
        id->exists = id_of_name(wide, &id->file);
        if (id->exists) {
            const DWORD size = GetLongPathNameW(wide, nullptr, 0);
            wchar_t* full = size != 0 ? static_cast<wchar_t*>(malloc(sizeof(wchar_t) * size)) : nullptr;
            if (full != nullptr && GetLongPathNameW(wide, full, size) != 0) {
                size_t at = wcslen(full);
                while (at > 0 && full[at - 1] != L'\\' && full[at - 1] != L'/') {
                    --at;
                }
                free(base);
                base = _wcsdup(full + at);
            }
            free(full);
        }
        if (base != nullptr) {
            CharUpperBuffW(base, static_cast<DWORD>(wcslen(base)));
            char* key = utf8_of(base);
            id->key = key != nullptr ? key : name + folder_length;
            free(key);
            free(base);
        } else {
            id->key = name + folder_length;
        }
    }
    free(wide_folder);
    free(wide);
    return err;
}

char platform_separator()
{
    return '\\';
}

bool platform_is_terminal(FILE* stream)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

size_t platform_terminal_columns(FILE* stream)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) {
        return 0;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? static_cast<size_t>(columns) : 0;
}

long long platform_tell(FILE* stream)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK ? _ftelli64(stream) : -1;
}

bool platform_seek(FILE* stream, long long offset)
{
    return _fseeki64(stream, offset, SEEK_SET) == 0;
}

size_t platform_folder_length(const char* name)
{
    size_t folder = strlen(name);
    while (folder > 0 && name[folder - 1] != '/' && name[folder - 1] != '\\' && name[folder - 1] != ':') {
        --folder;
    }
    return folder;
}

// Explorer starts a console program in a console of its own, which then
// holds this one process; from cmd or PowerShell, the shell shares it.
bool platform_started_from_explorer(int argc, char** argv)
{
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1 || !platform_is_terminal(stdin) || !platform_is_terminal(stdout)) {
        return false;
    }
    // Explorer passes the paths of what was dropped, and nothing else.
    for (int i = 1; i < argc; ++i) {
        wchar_t* name = platform_wide_path(argv[i]);
        const DWORD attributes = name != nullptr ? GetFileAttributesW(name) : INVALID_FILE_ATTRIBUTES;
        free(name);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return false;
        }
    }
    return true;
}

int platform_folder_writable(const char* name)
{
    wchar_t* wide = platform_wide_path(name);
    if (wide == nullptr) {
        return EILSEQ;
    }
    const DWORD attributes = GetFileAttributesW(wide);
    const DWORD error = GetLastError();
    free(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return errno_of(error);
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ? ENOTDIR : 0;
}

void platform_wait_for_enter()
{
    int c;
    do {
        c = getchar();
    } while (c != EOF && c != '\n');
}

long long platform_bytes_left(FILE* stream)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    LARGE_INTEGER size;
    const long long at = _ftelli64(stream); // what stdio has read ahead is not yet taken
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK &&
                   GetFileSizeEx(handle, &size) && at >= 0 && at <= size.QuadPart
               ? static_cast<long long>(size.QuadPart - at)
               : -1;
}

// Writes a report's text (UTF-8) to standard error: as wide text when that
// is a console, which then shows every character, and as the UTF-8 bytes
// otherwise (a file or a pipe).
void platform_write_error(const char* text, size_t length)
{
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) &&
        length > 0 && length < 0x7FFFFFFF) {
        int units;
        wchar_t* wide = wide_of(text, static_cast<int>(length), &units);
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

namespace {

// --- The output file -------------------------------------------------------

// What platform_output_open found and made, while it exists.  A console
// event (Ctrl-C, Ctrl-Break, the window closed) removes it before the
// program ends; the lock keeps that apart from the rename that publishes
// the file, and once the rename has begun the event waits for the run to
// end with its success.
struct OutputFile {
    wchar_t* target = nullptr; // the name renamed over
    wchar_t* temp = nullptr;   // the temporary file, while it exists
    bool made = false;         // FILE did not exist: the open made it
    bool identified = false;   // a file on disk, for the same-file check
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
};
OutputFile output;
CRITICAL_SECTION output_lock;
bool output_lock_ready = false;
bool published = false;
// A console event once an image was published: the program ends as it
// would have, once a batch goes on to its next file.
volatile bool interrupted = false;

void remove_made_files()
{
    if (output.temp != nullptr) {
        DeleteFileW(output.temp); // shared for deletion: it goes though still open
    }
    if (output.made && output.target != nullptr) {
        DeleteFileW(output.target);
    }
}

BOOL WINAPI on_console_event(DWORD)
{
    EnterCriticalSection(&output_lock);
    if (published) {
        interrupted = true;
        LeaveCriticalSection(&output_lock);
        return TRUE; // the run ends with its success, or before a batch's next file
    }
    remove_made_files();
    // Ends the program as the system's own handler does, with the status
    // that says it was interrupted; the lock stays taken, so no rename can
    // follow.
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void clear_output()
{
    free(output.target);
    free(output.temp);
    output = OutputFile();
}

// A stream that writes to a handle, which it then owns.
FILE* stream_of(HANDLE handle, int* err)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_WRONLY);
    FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (file == nullptr) {
        *err = errno != 0 ? errno : EMFILE;
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(handle);
        }
    }
    return file;
}

// Makes a new temporary file, exclusively, in the folder of the target,
// named after it (".scan.ppm.gould2ppm-XXXXXXXX.tmp") so that one that a
// killed run left is recognised, or ".gould2ppm-XXXXXXXX.tmp" when that
// name is too long; it is guarded as above.
FILE* make_temp(const wchar_t* target, int* err)
{
    size_t folder = wcslen(target);
    while (folder > 0 && target[folder - 1] != L'/' && target[folder - 1] != L'\\' &&
           target[folder - 1] != L':') {
        --folder;
    }
    const wchar_t* const base = target + folder;
    const bool long_form = wcslen(base) + 24 <= 255;
    const size_t size = folder + (long_form ? wcslen(base) : 0) + 32;
    wchar_t* name = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * size));
    if (name == nullptr) {
        *err = ENOMEM;
        return nullptr;
    }
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned long tag = (GetTickCount() * 2654435761u) ^ (GetCurrentProcessId() << 16) ^
                                  (++counter * 40503u);
        swprintf(name, size, L"%.*ls.%ls%lsgould2ppm-%08lx.tmp", static_cast<int>(folder), target,
                 long_form ? base : L"", long_form ? L"." : L"", tag & 0xFFFFFFFFul);
        // CREATE_NEW: never an existing file, nor a link.
        EnterCriticalSection(&output_lock);
        HANDLE handle = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const DWORD error = GetLastError();
        if (handle != INVALID_HANDLE_VALUE) {
            output.temp = name;
        }
        LeaveCriticalSection(&output_lock);
        if (handle == INVALID_HANDLE_VALUE) {
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
                continue;
            }
            free(name);
            *err = errno_of(error);
            return nullptr;
        }
        return stream_of(handle, err);
    }
    free(name);
    *err = EEXIST;
    return nullptr;
}

} // namespace

int platform_output_open(const char* name, FILE** stream, PlatformOutputStep* step)
{
    *stream = nullptr;
    *step = platform_output_opening;
    if (!output_lock_ready) {
        InitializeCriticalSection(&output_lock);
        output_lock_ready = true;
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }
    EnterCriticalSection(&output_lock);
    clear_output();
    published = false;
    LeaveCriticalSection(&output_lock);

    wchar_t* wide = platform_wide_path(name);
    if (wide == nullptr) {
        return EILSEQ;
    }
    int err = 0;
    if (wcsncmp(wide, L"\\\\.\\", 4) == 0) {
        // \\.\ names a device or a pipe: written into.
        HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        free(wide);
        if (handle == INVALID_HANDLE_VALUE) {
            return errno_of(GetLastError());
        }
        *stream = stream_of(handle, &err);
        return err;
    }
    const DWORD attributes = GetFileAttributesW(wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        free(wide);
        return EISDIR;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        free(wide);
        return EACCES; // as the system refuses to write or replace it
    }
    // As >: opened for writing, made when missing, never emptied.  A link
    // at FILE is opened itself, as it is what the rename replaces.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileW(wide, GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
        EnterCriticalSection(&output_lock);
        handle = CreateFileW(wide, GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            output.made = true;
            output.target = wide;
        }
        LeaveCriticalSection(&output_lock);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        err = errno_of(GetLastError());
        if (output.target != wide) {
            free(wide);
        }
        return err;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        // A device (NUL, CON, COM1, also as nul.ppm) or a pipe: written into.
        free(wide);
        *stream = stream_of(handle, &err);
        return err;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        output.identified = true;
        output.volume = info.dwVolumeSerialNumber;
        output.index_high = info.nFileIndexHigh;
        output.index_low = info.nFileIndexLow;
    }
    CloseHandle(handle); // a file open here cannot be replaced
    output.target = wide;

    *step = platform_output_replacing;
    *stream = make_temp(wide, &err);
    if (*stream == nullptr) {
        platform_output_discard();
    }
    return err;
}

bool platform_output_is_input(FILE* input)
{
    if (!output.identified || input == nullptr) {
        return false;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        return info.dwVolumeSerialNumber == output.volume && info.nFileIndexHigh == output.index_high &&
               info.nFileIndexLow == output.index_low;
    }
    // A handle whose volume the system cannot name (wine's, for a standard
    // stream that it inherited) still has its file index.
    FILE_ID_INFO id;
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        return false;
    }
    unsigned long long index = 0;
    memcpy(&index, id.FileId.Identifier, sizeof index);
    return (id.VolumeSerialNumber == 0 || id.VolumeSerialNumber == output.volume) &&
           index == (static_cast<unsigned long long>(output.index_high) << 32 | output.index_low);
}

bool platform_output_id(PlatformFileId* id)
{
    if (!output.identified) {
        return false;
    }
    id->volume = output.volume;
    id->index = static_cast<unsigned long long>(output.index_high) << 32 | output.index_low;
    return true;
}

// What is written into on Windows is never a file on disk.
int platform_output_begin()
{
    return 0;
}

int platform_output_publish()
{
    if (!output_lock_ready) {
        return 0;
    }
    EnterCriticalSection(&output_lock);
    int err = 0;
    if (output.temp != nullptr) {
        if (MoveFileExW(output.temp, output.target, MOVEFILE_REPLACE_EXISTING)) {
            published = true;
            output.made = false;
            free(output.temp);
            output.temp = nullptr;
        } else {
            err = errno_of(GetLastError());
            remove_made_files();
        }
    }
    clear_output();
    LeaveCriticalSection(&output_lock);
    return err;
}

void platform_output_next()
{
    if (interrupted) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
}

void platform_output_discard()
{
    if (!output_lock_ready) {
        return;
    }
    EnterCriticalSection(&output_lock);
    remove_made_files();
    clear_output();
    LeaveCriticalSection(&output_lock);
}
