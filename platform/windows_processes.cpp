// The platform interface on Windows, platform.h: the workers of a batch
// (-j), the program started again, and the messages they write.
#include "platform/windows.h"

namespace windows {

// One argument on a command line, as the C runtime splits it again.
std::wstring quoted(const std::wstring& arg)
{
    // An empty argument must become "" or it would vanish from the line. Backslashes alone need no
    // quotes, since they are special only before a quote.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // The run of backslashes is held back until its next character is known. Before a quote it
        // is doubled plus one: a\"b has one, so three are written and the quote stays literal.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(slashes * 2, L'\\');
    return out + L"\"";
}

// The workers of a batch, which a console event waits for.
HANDLE worker_handles[MAXIMUM_WAIT_OBJECTS];
volatile DWORD worker_count = 0;

} // namespace windows

using namespace windows;

unsigned platform_cores()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

// Each worker gets its own input pipe, and all share one pipe for results. After an error, workers
// already started stay in *workers, and platform_wait_workers ends their input and closes their
// handles.
int platform_start_workers(int count, const std::vector<std::string>& args, std::vector<PlatformWorker>* workers,
                           FILE** results)
{
    // The batch's own handler of console events, which waits for the
    // workers' ends and sums up.
    install_console_handler();
    workers->clear();
    // The handle array has no more slots than this, so *workers may hold fewer than the caller
    // asked for.
    if (count > MAXIMUM_WAIT_OBJECTS) {
        count = MAXIMUM_WAIT_OBJECTS;
    }
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    // A path that does not fit is cut and reported as the full buffer size, so that length is a
    // failure too.
    if (length == 0 || length >= 32768) {
        return ENOENT;
    }
    std::wstring line = quoted(self);
    for (const std::string& arg : args) {
        int units;
        wchar_t* wide = wide_of(arg.c_str(), -1, &units);
        if (wide == nullptr) {
            return EILSEQ;
        }
        line += L' ';
        line += quoted(wide);
        free(wide);
    }
    HANDLE result_read = nullptr;
    HANDLE result_write = nullptr;
    if (!CreatePipe(&result_read, &result_write, nullptr, 0)) {
        return errno_of(GetLastError());
    }
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    int err = 0;
    for (int i = 0; i < count && err == 0; ++i) {
        HANDLE input_read = nullptr;
        HANDLE input_write = nullptr;
        if (!CreatePipe(&input_read, &input_write, nullptr, 0)) {
            err = errno_of(GetLastError());
            break;
        }
        // Only this worker's own ends are inherited, for as long as it is
        // started.
        SetHandleInformation(input_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        SetHandleInformation(result_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        STARTUPINFOW startup;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = input_read;
        startup.hStdOutput = result_write;
        startup.hStdError = error;
        PROCESS_INFORMATION process;
        // CreateProcessW may write into its command line, so each worker gets a fresh copy.
        std::wstring command = line;
        const BOOL started = CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                            &startup, &process);
        // Saved at once, because the calls below can replace the last error.
        const DWORD started_error = GetLastError();
        SetHandleInformation(result_write, HANDLE_FLAG_INHERIT, 0);
        CloseHandle(input_read);
        if (!started) {
            CloseHandle(input_write);
            err = errno_of(started_error);
            break;
        }
        CloseHandle(process.hThread);
        worker_handles[worker_count] = process.hProcess;
        worker_count = worker_count + 1;
        // The descriptor takes over the handle, so closing the stream closes the pipe and the
        // worker reads the end of its input.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(input_write), _O_BINARY | _O_WRONLY);
        FILE* input = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        workers->push_back({input, reinterpret_cast<long long>(process.hProcess)});
    }
    // While this copy of the write end stayed open, reading the results would never reach an end.
    CloseHandle(result_write);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(result_read), _O_BINARY | _O_RDONLY);
    *results = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
    return err != 0 ? err : *results == nullptr ? EMFILE : 0;
}

int platform_write_worker(PlatformWorker* worker, const void* bytes, size_t size)
{
    if (worker->input == nullptr) {
        return EPIPE; // given its end already
    }
    // Cleared so that an old value is not reported; a failure that sets none becomes EPIPE.
    errno = 0;
    // Flushed each time, so the worker does not wait for bytes still in this process's buffer.
    const bool whole = fwrite(bytes, 1, size, worker->input) == size && fflush(worker->input) == 0;
    return whole ? 0 : errno != 0 ? errno : EPIPE;
}

void platform_end_worker(PlatformWorker* worker)
{
    if (worker->input != nullptr) {
        fclose(worker->input);
        worker->input = nullptr;
    }
}

bool platform_write_message(const void* bytes, size_t size)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* at = static_cast<const char*>(bytes);
    // WriteFile may take only part of the bytes, so the rest is offered again; no progress counts
    // as failure. This bypasses stdout's own buffer.
    while (size != 0) {
        DWORD written = 0;
        if (!WriteFile(out, at, static_cast<DWORD>(size), &written, nullptr) || written == 0) {
            return false;
        }
        at += written;
        size -= written;
    }
    return true;
}

// Results must be read meanwhile or beforehand: a worker blocked on a full results pipe does not
// exit, and the wait has no time limit.
int platform_wait_workers(std::vector<PlatformWorker>* workers)
{
    // Every input is closed before the first wait, so the workers finish side by side.
    for (PlatformWorker& worker : *workers) {
        platform_end_worker(&worker);
    }
    int worst = 0;
    for (PlatformWorker& worker : *workers) {
        HANDLE process = reinterpret_cast<HANDLE>(worker.handle);
        WaitForSingleObject(process, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        // Clearing the top bit keeps a crash code positive, so it can be the worst: 0xC0000005
        // becomes 0x40000005.
        const int status = code == 0 ? 0 : code == 1 ? 1 : static_cast<int>(code & 0x7FFFFFFF);
        worst = status > worst ? status : worst;
    }
    // platform_start_workers adds at this count without resetting it, so a batch must end here
    // before the next starts.
    worker_count = 0;
    workers->clear();
    return worst;
}
