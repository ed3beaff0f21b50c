// The platform interface on Windows, platform.h: the standard streams,
// the command line as the system gives it (its wildcards expanded here, as
// cmd leaves them to the program), text between UTF-8 and the system's
// wide characters, opening a file to read, consoles, and reports on
// standard error.
#include "platform/windows.h"

namespace windows {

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
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY; // held open by another program
    case ERROR_ACCESS_DENIED:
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

// Splits the wide command line as the C runtime does: arguments apart at
// spaces and tabs outside quotes; 2n backslashes before a quote are n and
// the quote toggles quoting, 2n + 1 are n and a literal quote; "" within
// quotes is a literal quote; other backslashes are themselves.  The
// program's name, first, takes quotes alone.  Each argument notes whether
// it held a quote.
std::vector<std::pair<std::wstring, bool>> split_command_line(const wchar_t* line)
{
    std::vector<std::pair<std::wstring, bool>> args;
    const wchar_t* at = line;
    // The program's name.
    std::wstring name;
    bool quoting = false;
    for (; *at != L'\0' && (quoting || (*at != L' ' && *at != L'\t')); ++at) {
        if (*at == L'"') {
            quoting = !quoting;
        } else {
            name += *at;
        }
    }
    args.emplace_back(name, false);
    for (;;) {
        while (*at == L' ' || *at == L'\t') {
            ++at;
        }
        if (*at == L'\0') {
            break;
        }
        std::wstring arg;
        bool had_quote = false;
        quoting = false;
        while (*at != L'\0' && (quoting || (*at != L' ' && *at != L'\t'))) {
            if (*at == L'\\') {
                size_t slashes = 0;
                while (*at == L'\\') {
                    ++slashes;
                    ++at;
                }
                if (*at == L'"') {
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1) {
                        arg += L'"';
                        ++at;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
            } else if (*at == L'"') {
                had_quote = true;
                if (quoting && at[1] == L'"') {
                    arg += L'"';
                    at += 2;
                } else {
                    quoting = !quoting;
                    ++at;
                }
            } else {
                arg += *at++;
            }
        }
        args.emplace_back(arg, had_quote);
    }
    return args;
}

bool has_wildcard(const std::string& text)
{
    return text.find_first_of("*?") != std::string::npos;
}

// The names in a folder that match a pattern (folders only, when
// `folders`), sorted as their capitals are; nullptr-free UTF-8.
std::vector<std::string> matching(const std::string& folder, const std::string& pattern, bool folders)
{
    std::vector<std::string> found;
    int units;
    wchar_t* wide_pattern = wide_of(pattern.c_str(), -1, &units);
    wchar_t* search = platform_wide_path(joined(folder.empty() ? "." : folder, "*").c_str());
    if (wide_pattern == nullptr || search == nullptr) {
        free(wide_pattern);
        free(search);
        return found;
    }
    const std::wstring wanted = capitals(wide_pattern);
    std::vector<std::pair<std::wstring, std::string>> names;
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(search, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            const bool is_folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (name == L"." || name == L".." || (folders && !is_folder) ||
                !matches(capitals(name).c_str(), wanted.c_str())) {
                continue;
            }
            char* utf8 = utf8_of(name.c_str());
            if (utf8 != nullptr) {
                names.emplace_back(capitals(name), joined(folder, utf8));
                free(utf8);
            }
        } while (FindNextFileW(listing, &entry));
        FindClose(listing);
    }
    free(wide_pattern);
    free(search);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        found.push_back(name.second);
    }
    return found;
}

} // namespace windows

using namespace windows;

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
// instead, as UTF-8, and as it stands: its wildcards are expanded by the
// program once it knows which arguments are files (platform_expand), and
// the arguments that held quotes never are.  Returns the position (from 1)
// of an argument that has no UTF-8 form, or 0 when all of them converted.
int platform_arguments(int* argc, char*** argv)
{
    const std::vector<std::pair<std::wstring, bool>> wide = split_command_line(GetCommandLineW());
    char** args = static_cast<char**>(calloc(wide.size() + 1, sizeof(char*)));
    if (args == nullptr) {
        return 0;
    }
    for (size_t i = 0; i < wide.size(); ++i) {
        args[i] = utf8_of(wide[i].first.c_str());
        if (args[i] == nullptr) {
            return i != 0 ? static_cast<int>(i) : 1;
        }
    }
    *argc = static_cast<int>(wide.size());
    *argv = args;
    return 0;
}

// A pattern with * or ? in any of its components, as cmd passes it when it
// was not quoted, is the names that match it, component by component,
// each level sorted; a component without a wildcard is taken as it is,
// and the names that result must exist.
int platform_expand(const char* operand, std::vector<std::string>* names)
{
    names->clear();
    const std::string text = operand;
    // Quoted or not: no Windows name holds * or ?, so "C:\Scans 2019\*.gould"
    // is a pattern too.
    if (!has_wildcard(text)) {
        names->push_back(text);
        return 0;
    }
    // The root, which is no pattern: a drive, a UNC share, or the root of
    // the current drive.
    size_t at = 0;
    std::string root;
    if (text.size() >= 2 && (text[0] == '\\' || text[0] == '/') && (text[1] == '\\' || text[1] == '/')) {
        at = 2;
        for (int part = 0; part < 2 && at < text.size(); ++part) {
            while (at < text.size() && text[at] != '\\' && text[at] != '/') {
                ++at;
            }
            if (part == 0 && at < text.size()) {
                ++at;
            }
        }
    } else if (text.size() >= 2 && text[1] == ':') {
        at = 2;
    }
    if (at < text.size() && (text[at] == '\\' || text[at] == '/')) {
        ++at;
    }
    root = text.substr(0, at);
    std::vector<std::string> parts;
    while (at < text.size()) {
        size_t end = text.find_first_of("\\/", at);
        end = end == std::string::npos ? text.size() : end;
        if (end > at) {
            parts.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    std::vector<std::string> current = {root};
    for (size_t i = 0; i < parts.size() && !current.empty(); ++i) {
        const bool last = i + 1 == parts.size();
        std::vector<std::string> next;
        for (const std::string& folder : current) {
            if (!has_wildcard(parts[i])) {
                next.push_back(joined(folder, parts[i]));
                continue;
            }
            const std::vector<std::string> found = matching(folder, parts[i], !last);
            next.insert(next.end(), found.begin(), found.end());
        }
        current = next;
    }
    for (const std::string& name : current) {
        wchar_t* wide = platform_wide_path(name.c_str());
        if (wide != nullptr && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES) {
            names->push_back(name);
        }
        free(wide);
    }
    return names->empty() ? ENOENT : 0;
}

// Opens a file by its UTF-8 name for reading in binary mode.  On failure,
// returns nullptr with the reason in *err; a directory is EISDIR.
bool platform_names_are_text()
{
    return true;
}

const char* platform_error_text(int err)
{
    // As Windows says them (its messages for the errors that give these
    // values), without their full stops; a file that another program holds
    // open in a few words.
    switch (err) {
    case EBUSY:
        return "in use by another program";
    case ENOENT:
        return "The system cannot find the file specified";
    case EACCES:
        return "Access is denied";
    case EEXIST:
        return "The file exists";
    case ENOSPC:
        return "There is not enough space on the disk";
    case ENOTDIR:
        return "The directory name is invalid";
    case ENAMETOOLONG:
        return "The filename or extension is too long";
    default:
        return strerror(err);
    }
}

bool platform_text_of_console_page(const std::string& bytes, std::string* text, unsigned* page)
{
    // The console's output page, as a program that writes to it uses; the
    // system's OEM page where there is no console.
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0 || code_page == CP_UTF8) {
        code_page = GetOEMCP();
    }
    if (bytes.empty() || bytes.size() > INT_MAX) {
        return false;
    }
    const int length = static_cast<int>(bytes.size());
    const int units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
    if (units <= 0) {
        return false;
    }
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), length, &wide[0], units);
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return false;
    }
    text->assign(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, &(*text)[0], size, nullptr, nullptr);
    *page = code_page;
    return true;
}

FILE* platform_open_write(const char* path, int* err)
{
    wchar_t* name = platform_user_wide_path(path);
    if (name == nullptr) {
        *err = EILSEQ;
        return nullptr;
    }
    FILE* file = _wfopen(name, L"wb");
    *err = file == nullptr ? errno : 0;
    free(name);
    return file;
}

int platform_close_read(FILE* stream)
{
    return fclose(stream);
}

FILE* platform_open_read(const char* path, int* err)
{
    wchar_t* name = platform_wide_path(path);
    if (name == nullptr) {
        *err = EILSEQ;
        return nullptr;
    }
    FILE* file = _wfopen(name, L"rb");
    *err = errno;
    const DWORD os_error = GetLastError();
    if (file == nullptr && (os_error == ERROR_SHARING_VIOLATION || os_error == ERROR_LOCK_VIOLATION)) {
        *err = EBUSY; // not "Permission denied": another program holds it
    }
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

FILE* platform_open_regular(const char* name, int* err)
{
    wchar_t* wide = platform_wide_path(name);
    if (wide == nullptr) {
        *err = EILSEQ;
        return nullptr;
    }
    const DWORD attributes = GetFileAttributesW(wide);
    FILE* file = attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                     ? nullptr
                     : _wfopen(wide, L"rb");
    *err = attributes == INVALID_FILE_ATTRIBUTES ? errno_of(GetLastError()) : file == nullptr ? EEXIST : 0;
    free(wide);
    if (file != nullptr &&
        GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) {
        fclose(file); // a device
        file = nullptr;
        *err = EEXIST;
    }
    return file;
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

size_t platform_root_length(const char* name)
{
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    size_t n = 0;
    if (separator(name[0]) && separator(name[1])) {
        // \\server\share\: both parts.
        n = 2;
        for (int part = 0; part < 2; ++part) {
            while (name[n] != '\0' && !separator(name[n])) {
                ++n;
            }
            while (separator(name[n])) {
                ++n;
            }
        }
        return n;
    }
    if (name[0] != '\0' && name[1] == ':') {
        n = 2;
    }
    while (separator(name[n])) {
        ++n;
    }
    return n;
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

void platform_wait_for_enter()
{
    int c;
    do {
        c = getchar();
    } while (c != EOF && c != '\n');
}

long long platform_bytes_left(FILE* stream, long long* position, long long /*taken*/)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    LARGE_INTEGER size;
    const long long at = _ftelli64(stream); // what stdio has read ahead is not yet taken
    const bool disk = handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
    if (position != nullptr) {
        *position = disk && at >= 0 ? at : -1;
    }
    return disk && GetFileSizeEx(handle, &size) && at >= 0 && at <= size.QuadPart
               ? static_cast<long long>(size.QuadPart - at)
               : -1;
}

int platform_write_output(const char* text, size_t length)
{
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) && length > 0 &&
        length < 0x7FFFFFFF) {
        int units;
        wchar_t* wide = wide_of(text, static_cast<int>(length), &units);
        if (wide != nullptr) {
            fflush(stdout);
            DWORD written = 0;
            const bool whole = WriteConsoleW(handle, wide, static_cast<DWORD>(units), &written, nullptr) &&
                               written == static_cast<DWORD>(units);
            free(wide);
            return whole ? static_cast<int>(length) : -1;
        }
    }
    return fwrite(text, 1, length, stdout) == length ? static_cast<int>(length) : -1;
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
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK) {
        // Reports into a file (2> reports.txt) as Windows text, each line
        // ended by CR LF.
        std::string lines;
        lines.reserve(length + length / 32);
        for (size_t i = 0; i < length; ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
                lines += '\r';
            }
            lines += text[i];
        }
        fwrite(lines.data(), 1, lines.size(), stderr);
        return;
    }
    fwrite(text, 1, length, stderr);
}
