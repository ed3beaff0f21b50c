// The platform interface on Windows, platform.h: the output file of -o
// and of a batch's images.  The user's -o FILE is opened by the system
// with every check that cmd's > makes: a read-only file (attribute R) is
// refused, a device's name alone (NUL) is written into, and a symbolic
// link at FILE is itself what is replaced (the file it points to keeps its
// content), while a junction, being a folder, is refused.  A batch's image
// without --force must be missing, and is published by a move that never
// replaces.
#include "platform/windows.h"

namespace windows {

// --- The output file -------------------------------------------------------

// What platform_output_open found and made, while it exists.  A console
// event (Ctrl-C, Ctrl-Break, the window closed) removes it before the
// program ends; the lock keeps that apart from the rename that publishes
// the file, and once the rename has begun the event waits for the run to
// end with its success.
} // namespace windows

struct PlatformOutput {
    wchar_t* target = nullptr; // the name renamed over
    wchar_t* temp = nullptr;   // the temporary file, while it exists
    bool replace = false;      // FILE was there: the rename replaces it
    bool identified = false;   // a file on disk, for the same-file check
    DWORD volume = 0;
    DWORD index_high = 0;
    DWORD index_low = 0;
};

namespace windows {

// The output whose temporary file a console event removes: the one open.
PlatformOutput* guarded = nullptr;
CRITICAL_SECTION output_lock;
bool output_lock_ready = false;
bool published = false;
// A console event once an image was published: the program ends as it
// would have, once a batch goes on to its next file.
volatile bool interrupted = false;
// A batch that writes its results first (platform_defer_interruption).
volatile bool deferring = false;

void remove_made_files()
{
    if (guarded != nullptr && guarded->temp != nullptr) {
        DeleteFileW(guarded->temp); // shared for deletion: it goes though still open
    }
}

BOOL WINAPI on_console_event(DWORD)
{
    // The workers of a batch have the same event, and each ends as -j 1
    // would: the batch takes their ends as they come, sums up, and then
    // ends as the event would have (platform_output_next).
    if (worker_count != 0 || (deferring && !interrupted)) {
        interrupted = true;
        return TRUE;
    }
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

// The handler above, and the lock it takes, once for the run.
void install_console_handler()
{
    if (!output_lock_ready) {
        InitializeCriticalSection(&output_lock);
        output_lock_ready = true;
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }
}

// Ends an output: its names freed, and no longer guarded.  Under the lock.
void end_output(PlatformOutput* output)
{
    free(output->target);
    free(output->temp);
    if (guarded == output) {
        guarded = nullptr;
    }
    delete output;
}

// A stream that writes to a handle (or reads it), which it then owns.
FILE* stream_of(HANDLE handle, int* err, bool reads = false)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (reads ? _O_RDONLY : _O_WRONLY));
    FILE* file = fd >= 0 ? _fdopen(fd, reads ? "rb" : "wb") : nullptr;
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
FILE* make_temp(PlatformOutput* output, const wchar_t* target, int* err)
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
            output->temp = name;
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

// FILE, the wide name (which output takes), is missing: the image goes to
// a temporary file beside it, which takes its name only when whole, and
// never over a file made meanwhile.
int make_new(PlatformOutput* output, wchar_t* wide, FILE** stream)
{
    output->target = wide;
    output->replace = false;
    int err = 0;
    *stream = make_temp(output, wide, &err);
    return err;
}

} // namespace windows

using namespace windows;

namespace {

int open_output(PlatformOutput* output, const char* name, PlatformOutputKind kind, FILE** stream,
                PlatformOutputStep* step)
{
    wchar_t* wide = kind == platform_output_named ? platform_user_wide_path(name) : platform_wide_path(name);
    if (wide == nullptr) {
        return EILSEQ;
    }
    int err = 0;
    if (kind == platform_output_new) {
        // Nothing may stand at the name, not even a link; the publish never
        // replaces what comes there meanwhile.
        if (GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES) {
            free(wide);
            return EEXIST;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            free(wide);
            return errno_of(error);
        }
        return make_new(output, wide, stream);
    }
    if (wcsncmp(wide, L"\\\\.\\", 4) == 0) {
        // \\.\ names a device or a pipe: written into, but never by a
        // batch.
        if (kind != platform_output_named) {
            free(wide);
            *step = platform_output_refusing;
            return EEXIST;
        }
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
    // As >: opened for writing, never emptied.  A link at FILE is opened
    // itself, as it is what the rename replaces.  A missing FILE is not
    // made (make_new).
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileW(wide, GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            free(wide);
            return errno_of(error);
        }
        return make_new(output, wide, stream);
    }
    if (GetFileType(handle) != FILE_TYPE_DISK && kind != platform_output_named) {
        // A batch's image is only ever a file on disk.
        CloseHandle(handle);
        free(wide);
        *step = platform_output_refusing;
        return EEXIST;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        // A device (NUL, CON, COM1, also as nul.ppm) or a pipe: written into.
        free(wide);
        *stream = stream_of(handle, &err);
        return err;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        output->identified = true;
        output->volume = info.dwVolumeSerialNumber;
        output->index_high = info.nFileIndexHigh;
        output->index_low = info.nFileIndexLow;
    }
    CloseHandle(handle); // a file open here cannot be replaced
    output->target = wide;
    output->replace = true;

    *step = platform_output_replacing;
    *stream = make_temp(output, wide, &err);
    return err;
}

} // namespace

int platform_output_open(const char* name, PlatformOutputKind kind, PlatformOutput** handle, FILE** stream,
                         PlatformOutputStep* step)
{
    *handle = nullptr;
    *stream = nullptr;
    *step = platform_output_opening;
    install_console_handler();
    PlatformOutput* const output = new PlatformOutput;
    EnterCriticalSection(&output_lock);
    guarded = output;
    published = false;
    LeaveCriticalSection(&output_lock);
    const int err = open_output(output, name, kind, stream, step);
    if (err != 0) {
        platform_output_discard(output);
        return err;
    }
    *handle = output;
    return 0;
}

bool platform_output_landing(const PlatformOutput* output, PlatformImageId* id)
{
    if (output->target == nullptr) {
        return false;
    }
    size_t folder = wcslen(output->target);
    while (folder > 0 && output->target[folder - 1] != L'\\') {
        --folder;
    }
    const std::wstring folder_name(output->target, folder);
    PlatformFileId folder_id;
    if (!id_of_name(folder_name.c_str(), &folder_id)) {
        return false;
    }
    id->folder = folder_id.identity;
    // As platform_image_id compares names: each character by its capital,
    // and a short (8.3) name by its long one.
    std::wstring base = output->target + folder;
    const DWORD size = GetLongPathNameW(output->target, nullptr, 0);
    std::wstring full(size, L'\0');
    if (size != 0 && GetLongPathNameW(output->target, &full[0], size) != 0) {
        full.resize(wcslen(full.c_str()));
        const size_t at = full.find_last_of(L"\\/");
        base = at == std::wstring::npos ? full : full.substr(at + 1);
    }
    char* key = utf8_of(capitals(base).c_str());
    if (key == nullptr) {
        return false;
    }
    id->key = key;
    free(key);
    return true;
}

bool platform_output_is_input(const PlatformOutput* output, FILE* input)
{
    if (!output->identified || input == nullptr) {
        return false;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        return info.dwVolumeSerialNumber == output->volume && info.nFileIndexHigh == output->index_high &&
               info.nFileIndexLow == output->index_low;
    }
    // A handle whose volume the system cannot name (wine's, for a standard
    // stream that it inherited) still has its file index.
    FILE_ID_INFO id;
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        return false;
    }
    unsigned long long index = 0;
    memcpy(&index, id.FileId.Identifier, sizeof index);
    return (id.VolumeSerialNumber == 0 || id.VolumeSerialNumber == output->volume) &&
           index == (static_cast<unsigned long long>(output->index_high) << 32 | output->index_low);
}

bool platform_output_id(const PlatformOutput* output, PlatformFileId* id)
{
    if (!output->identified) {
        return false;
    }
    id->identity.volume = output->volume;
    id->identity.index = static_cast<unsigned long long>(output->index_high) << 32 | output->index_low;
    return true;
}

// What is written into on Windows is never a file on disk.
int platform_output_begin(PlatformOutput*)
{
    return 0;
}

int platform_output_publish(PlatformOutput* output)
{
    EnterCriticalSection(&output_lock);
    int err = 0;
    if (output->temp != nullptr) {
        // A FILE that appeared meanwhile is kept, and reported.
        if (MoveFileExW(output->temp, output->target, output->replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
            published = true;
            free(output->temp);
            output->temp = nullptr;
        } else {
            err = errno_of(GetLastError());
            remove_made_files();
        }
    }
    end_output(output);
    LeaveCriticalSection(&output_lock);
    return err;
}

bool platform_output_publishes(const PlatformOutput* output)
{
    return output->temp != nullptr;
}

int platform_output_reader(const PlatformOutput* output, FILE** stream)
{
    *stream = nullptr;
    if (output->temp == nullptr) {
        return ENOTSUP; // written into
    }
    HANDLE handle = CreateFileW(output->temp, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return errno_of(GetLastError());
    }
    int err = 0;
    *stream = stream_of(handle, &err, true);
    return err;
}

void platform_output_next()
{
    if (interrupted && !deferring) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
}

void platform_defer_interruption()
{
    install_console_handler();
    deferring = true;
}

bool platform_interrupted()
{
    return interrupted;
}

void platform_end_interrupted()
{
    if (interrupted) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
}

void platform_output_discard(PlatformOutput* output)
{
    if (output == nullptr) {
        return;
    }
    EnterCriticalSection(&output_lock);
    if (output->temp != nullptr) {
        DeleteFileW(output->temp);
    }
    end_output(output);
    LeaveCriticalSection(&output_lock);
}
