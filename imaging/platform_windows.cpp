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
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// The wide forms of a UTF-8 name; the long-name test calls them too.
wchar_t* platform_wide_path(const char* path);
wchar_t* platform_user_wide_path(const char* path);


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

namespace {

// Whether a name's last component is one that Windows maps to a device
// (CON, PRN, AUX, NUL, COM0-9, LPT0-9, in any case) only because of its
// first part: with an extension ("nul.png"), trailing spaces or a colon,
// or in a folder.  A device's name alone ("NUL", as in cmd's > NUL) is no
// such name: it is the device the user asked for.
bool names_device_in_passing(const wchar_t* name)
{
    size_t base = wcslen(name);
    while (base > 0 && name[base - 1] != L'\\' && name[base - 1] != L'/' && name[base - 1] != L':') {
        --base;
    }
    const wchar_t* const last = name + base;
    size_t stem = 0;
    while (last[stem] != L'\0' && last[stem] != L'.' && last[stem] != L':') {
        ++stem;
    }
    size_t end = stem;
    while (end > 0 && last[end - 1] == L' ') {
        --end;
    }
    wchar_t upper[8] = {};
    if (end < 3 || end > 4) {
        return false;
    }
    for (size_t i = 0; i < end; ++i) {
        upper[i] = last[i] >= L'a' && last[i] <= L'z' ? static_cast<wchar_t>(last[i] - 32) : last[i];
    }
    const bool device = (end == 3 && (wcscmp(upper, L"CON") == 0 || wcscmp(upper, L"PRN") == 0 ||
                                      wcscmp(upper, L"AUX") == 0 || wcscmp(upper, L"NUL") == 0)) ||
                        (end == 4 && (wcsncmp(upper, L"COM", 3) == 0 || wcsncmp(upper, L"LPT", 3) == 0) &&
                         upper[3] >= L'0' && upper[3] <= L'9');
    return device && (base != 0 || last[end] != L'\0');
}

} // namespace

// The wide name by which the system is to open the file of a UTF-8 name
// that the user gave for the output (-o FILE), or nullptr when the name is
// not valid UTF-8; the caller frees it.  As cmd's > would open it, but
// that a device's name is the device only when it stands alone (NUL,
// CON): nul.png and sub\aux.ppm are files of those names.
//
// Windows refuses a path of MAX_PATH (260) characters or more unless it is
// in the \\?\ form, which the system takes literally: no '/' for '\', no
// '.' or '..', no current folder.  So the full path of a long name is made
// first, by GetFullPathNameW, which resolves all of those, and then takes
// the prefix: C:\... becomes \\?\C:\..., and \\server\share\... becomes
// \\?\UNC\server\share\...  A name already in the \\?\ form, a device
// name (\\.\...), and every name whose full path is shorter stay as they
// are given.
wchar_t* platform_user_wide_path(const char* path)
{
    int units;
    wchar_t* wide = wide_of(path, -1, &units);
    if (wide == nullptr || wcsncmp(wide, L"\\\\?\\", 4) == 0 || wcsncmp(wide, L"\\\\.\\", 4) == 0) {
        return wide;
    }
    if (names_device_in_passing(wide)) {
        // nul.png, aux.png, sub\com1.ppm: a file of that name, as a batch
        // makes one, never a device that takes the image and keeps nothing.
        free(wide);
        return platform_wide_path(path);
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

namespace {

bool is_separator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// The \\?\ form of a full path (C:\..., \\server\share\...), its '/' made
// '\', its "." and ".." taken away, and every other component kept as it
// is, trailing dots and spaces included.
std::wstring literal_form(const std::wstring& full)
{
    std::wstring root;
    size_t at = 0;
    if (full.size() >= 2 && is_separator(full[0]) && is_separator(full[1])) {
        // \\server\share: the root is both.
        size_t end = 2;
        for (int part = 0; part < 2; ++part) {
            while (end < full.size() && !is_separator(full[end])) {
                ++end;
            }
            if (part == 0 && end < full.size()) {
                ++end;
            }
        }
        root = L"\\\\?\\UNC\\" + full.substr(2, end - 2);
        at = end;
    } else {
        root = L"\\\\?\\" + full.substr(0, 2); // C:
        at = 2;
    }
    for (wchar_t& c : root) {
        c = c == L'/' ? L'\\' : c;
    }
    std::vector<std::wstring> parts;
    while (at < full.size()) {
        while (at < full.size() && is_separator(full[at])) {
            ++at;
        }
        size_t end = at;
        while (end < full.size() && !is_separator(full[end])) {
            ++end;
        }
        const std::wstring part = full.substr(at, end - at);
        if (part == L"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        at = end;
    }
    std::wstring path = root;
    for (const std::wstring& part : parts) {
        path += L'\\';
        path += part;
    }
    if (parts.empty()) {
        path += L'\\';
    }
    return path;
}

// The full path of a folder that the system names (the current folder, or
// a drive's), or "" when it cannot.
std::wstring folder_of(const wchar_t* drive)
{
    const DWORD size = drive == nullptr ? GetCurrentDirectoryW(0, nullptr) : GetFullPathNameW(drive, 0, nullptr, nullptr);
    if (size == 0) {
        return std::wstring();
    }
    std::wstring folder(size, L'\0');
    const DWORD length = drive == nullptr ? GetCurrentDirectoryW(size, &folder[0])
                                          : GetFullPathNameW(drive, size, &folder[0], nullptr);
    folder.resize(length < size ? length : 0);
    if (folder.compare(0, 4, L"\\\\?\\") == 0) {
        folder = folder.compare(4, 4, L"UNC\\") == 0 ? L"\\\\" + folder.substr(8) : folder.substr(4);
    }
    return folder;
}

} // namespace

// The wide name by which the system is to open a file of a UTF-8 name
// that is a file whatever it is called, or nullptr when the name is not
// valid UTF-8; the caller frees it.  It is the \\?\ form of the name's full
// path, which the program makes itself (GetFullPathNameW would take AUX or
// nul.gould for a device, and drop a trailing dot or space), so that the
// system takes every component literally: aux.gould, com1, "scan." and
// "scan " are files of those names, and a path of any length opens.  A
// name already in the \\?\ form, and a device's (\\.\...), stay as given.
wchar_t* platform_wide_path(const char* path)
{
    int units;
    wchar_t* wide = wide_of(path, -1, &units);
    if (wide == nullptr || wcsncmp(wide, L"\\\\?\\", 4) == 0 || wcsncmp(wide, L"\\\\.\\", 4) == 0) {
        return wide;
    }
    const std::wstring name = wide;
    std::wstring full;
    if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
        full = name; // \\server\share\...
    } else if (name.size() >= 2 && name[1] == L':') {
        if (name.size() >= 3 && is_separator(name[2])) {
            full = name;
        } else {
            // C:name: in that drive's current folder.
            const wchar_t drive[] = {name[0], L':', L'\0'};
            full = folder_of(drive) + L'\\' + name.substr(2);
        }
    } else if (!name.empty() && is_separator(name[0])) {
        full = folder_of(nullptr).substr(0, 2) + name; // the current drive's root
    } else {
        full = folder_of(nullptr) + L'\\' + name;
    }
    if (full.size() < 2 || (full[1] != L':' && !(is_separator(full[0]) && is_separator(full[1])))) {
        return wide; // no full path to be had: as given
    }
    const std::wstring literal = literal_form(full);
    wchar_t* result = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * (literal.size() + 1)));
    if (result != nullptr) {
        wcscpy(result, literal.c_str());
        free(wide);
        return result;
    }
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

namespace {

// The arguments that had quotes on the command line: never expanded.
std::vector<const char*> quoted_arguments;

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

} // namespace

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
        if (wide[i].second) {
            quoted_arguments.push_back(args[i]);
        }
    }
    *argc = static_cast<int>(wide.size());
    *argv = args;
    return 0;
}

namespace {

// The capitals of a wide text, as NTFS compares names.
std::wstring capitals(const std::wstring& text)
{
    std::wstring upper = text;
    if (!upper.empty()) {
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), static_cast<int>(text.size()),
                      &upper[0], static_cast<int>(upper.size()), nullptr, nullptr, 0);
    }
    return upper;
}

// Whether a name matches a pattern of * (any characters) and ? (one), in
// any case.
bool matches(const wchar_t* name, const wchar_t* pattern)
{
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name != L'\0') {
        if (*pattern == L'?' || (*pattern != L'*' && *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') {
        ++pattern;
    }
    return *pattern == L'\0';
}

bool has_wildcard(const std::string& text)
{
    return text.find_first_of("*?") != std::string::npos;
}

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/' ||
        (folder.size() == 2 && folder[1] == ':')) {
        return folder + name;
    }
    return folder + '\\' + name;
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

} // namespace

// A pattern with * or ? in any of its components, as cmd passes it when it
// was not quoted, is the names that match it, component by component,
// each level sorted; a component without a wildcard is taken as it is,
// and the names that result must exist.
int platform_expand(const char* operand, std::vector<std::string>* names)
{
    names->clear();
    const std::string text = operand;
    if (!has_wildcard(text) ||
        std::find(quoted_arguments.begin(), quoted_arguments.end(), operand) != quoted_arguments.end()) {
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
        // Even a file that cannot be read is known, so that no image takes
        // its place.
        wchar_t* wide = platform_wide_path(path);
        if (wide == nullptr || !id_of_name(wide, id)) {
            id->volume = 0;
            id->index = 0;
        }
        free(wide);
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
    size_t folder_length = platform_folder_length(name);
    if (name[folder_length] == '\0') {
        return EISDIR;
    }
    // A folder that the batch is still to make is known by the nearest one
    // above it that exists, and the rest of the name.
    std::string rest = name + folder_length;
    std::string folder(name, folder_length);
    int err = 0;
    for (;;) {
        std::string opened = folder.empty() ? "." : folder.back() == ':' ? folder + "." : folder;
        wchar_t* wide_folder = platform_wide_path(opened.c_str());
        const bool found = wide_folder != nullptr && id_of_name(wide_folder, &id->folder);
        const DWORD error = GetLastError();
        free(wide_folder);
        if (found) {
            break;
        }
        err = wide_folder == nullptr ? EILSEQ : errno_of(error);
        size_t end = folder.size();
        while (end > 0 && (folder[end - 1] == '\\' || folder[end - 1] == '/')) {
            --end;
        }
        const size_t up = platform_folder_length(folder.substr(0, end).c_str());
        if (err != ENOENT || end == 0 || up == end || folder[end - 1] == ':') {
            return err;
        }
        rest = folder.substr(up, end - up) + "\\" + rest;
        folder.resize(up);
        err = 0;
    }
    wchar_t* wide = platform_wide_path(name);
    if (wide == nullptr) {
        return EILSEQ;
    }
    // Names are compared as NTFS compares them, each character by its
    // capital; a short (8.3) name is its long one.
    int units;
    wchar_t* base = wide_of(rest.c_str(), -1, &units);
    id->present = rest.find_first_of("\\/") == std::string::npos && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
    id->exists = id_of_name(wide, &id->file);
    if (id->exists && rest.find_first_of("\\/") == std::string::npos) {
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
        char* key = utf8_of(capitals(base).c_str());
        id->key = key != nullptr ? key : rest;
        free(key);
        free(base);
    } else {
        id->key = rest;
    }
    free(wide);
    return 0;
}

namespace {

void walk_folder(const std::string& folder, const std::string& prefix, std::vector<std::string>* files,
                 std::vector<std::pair<std::string, int>>* errors)
{
    wchar_t* search = platform_wide_path(joined(folder, "*").c_str());
    if (search == nullptr) {
        errors->emplace_back(prefix, EILSEQ);
        return;
    }
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(search, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    free(search);
    if (listing == INVALID_HANDLE_VALUE) {
        errors->emplace_back(prefix, errno_of(GetLastError()));
        return;
    }
    std::vector<std::pair<std::wstring, std::pair<std::string, bool>>> names;
    do {
        const std::wstring name = entry.cFileName;
        const DWORD attributes = entry.dwFileAttributes;
        if (name.empty() || name[0] == L'.' || (attributes & FILE_ATTRIBUTE_HIDDEN) != 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            continue; // hidden, or a link or junction, which may lead out of the tree
        }
        char* utf8 = utf8_of(name.c_str());
        if (utf8 != nullptr) {
            names.emplace_back(capitals(name), std::make_pair(std::string(utf8),
                                                              (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0));
            free(utf8);
        }
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (name.second.second) {
            walk_folder(joined(folder, name.second.first), prefix + name.second.first + "\\", files, errors);
        } else {
            files->push_back(prefix + name.second.first);
        }
    }
}

} // namespace

int platform_walk(const char* folder, std::vector<std::string>* files,
                  std::vector<std::pair<std::string, int>>* errors)
{
    wchar_t* wide = platform_wide_path(folder);
    const DWORD attributes = wide != nullptr ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
    const DWORD error = GetLastError();
    free(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return errno_of(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return ENOTDIR;
    }
    walk_folder(folder, "", files, errors);
    return 0;
}

bool platform_name_matches(const char* name, const char* pattern)
{
    int units;
    wchar_t* wide_name = wide_of(name, -1, &units);
    wchar_t* wide_pattern = wide_of(pattern, -1, &units);
    const bool match = wide_name != nullptr && wide_pattern != nullptr &&
                       matches(capitals(wide_name).c_str(), capitals(wide_pattern).c_str());
    free(wide_name);
    free(wide_pattern);
    return match;
}

int platform_make_folders(const char* image, size_t from)
{
    const size_t end = platform_folder_length(image);
    std::string folder(image, from < end ? from : end);
    for (size_t at = folder.size(); at < end;) {
        size_t stop = at;
        while (stop < end && image[stop] != '\\' && image[stop] != '/') {
            ++stop;
        }
        if (stop > at) {
            folder = joined(folder, std::string(image + at, stop - at));
            wchar_t* wide = platform_wide_path(folder.c_str());
            if (wide == nullptr) {
                return EILSEQ;
            }
            const bool made = CreateDirectoryW(wide, nullptr) != 0;
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(wide);
            free(wide);
            if (!made && error != ERROR_ALREADY_EXISTS) {
                return errno_of(error);
            }
            // A link or junction planted there is never followed.
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                return ELOOP;
            }
        }
        at = stop + 1;
    }
    return 0;
}

char platform_separator()
{
    return '\\';
}

unsigned platform_cores()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

namespace {

// One argument on a command line, as the C runtime splits it again.
std::wstring quoted(const std::wstring& arg)
{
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

} // namespace

namespace {
void install_console_handler();
} // namespace

int platform_start_workers(int count, const std::vector<std::string>& args, std::vector<PlatformWorker>* workers,
                           FILE** results)
{
    // The batch's own handler of console events, which waits for the
    // workers' ends and sums up.
    install_console_handler();
    workers->clear();
    if (count > MAXIMUM_WAIT_OBJECTS) {
        count = MAXIMUM_WAIT_OBJECTS;
    }
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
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
        std::wstring command = line;
        const BOOL started = CreateProcessW(self, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                            &startup, &process);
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
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(input_write), _O_BINARY | _O_WRONLY);
        FILE* input = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
        workers->push_back({input, reinterpret_cast<long long>(process.hProcess)});
    }
    CloseHandle(result_write);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(result_read), _O_BINARY | _O_RDONLY);
    *results = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
    return err != 0 ? err : *results == nullptr ? EMFILE : 0;
}

int platform_write_worker(PlatformWorker* worker, const void* bytes, size_t size)
{
    errno = 0;
    const bool whole = fwrite(bytes, 1, size, worker->input) == size && fflush(worker->input) == 0;
    const int err = whole ? 0 : errno != 0 ? errno : EPIPE;
    fclose(worker->input);
    worker->input = nullptr;
    return err;
}

bool platform_write_message(const void* bytes, size_t size)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const char* at = static_cast<const char*>(bytes);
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

int platform_wait_workers(std::vector<PlatformWorker>* workers)
{
    for (PlatformWorker& worker : *workers) {
        if (worker.input != nullptr) {
            fclose(worker.input);
            worker.input = nullptr;
        }
    }
    int worst = 0;
    for (PlatformWorker& worker : *workers) {
        HANDLE process = reinterpret_cast<HANDLE>(worker.handle);
        WaitForSingleObject(process, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        const int status = code == 0 ? 0 : code == 1 ? 1 : static_cast<int>(code & 0x7FFFFFFF);
        worst = status > worst ? status : worst;
    }
    worker_count = 0;
    workers->clear();
    return worst;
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
    bool replace = false;      // FILE was there: the rename replaces it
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
}

BOOL WINAPI on_console_event(DWORD)
{
    // The workers of a batch have the same event, and each ends as -j 1
    // would: the batch takes their ends as they come, sums up, and then
    // ends as the event would have (platform_output_next).
    if (worker_count != 0) {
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

int platform_output_open(const char* name, PlatformOutputKind kind, FILE** stream, PlatformOutputStep* step)
{
    *stream = nullptr;
    *step = platform_output_opening;
    install_console_handler();
    EnterCriticalSection(&output_lock);
    clear_output();
    published = false;
    LeaveCriticalSection(&output_lock);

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
        output.target = wide;
        output.replace = false;
        *stream = make_temp(wide, &err);
        if (*stream == nullptr) {
            platform_output_discard();
        }
        return err;
    }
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
    // As >: opened for writing, never emptied.  A link at FILE is opened
    // itself, as it is what the rename replaces.  A missing FILE is not
    // made: the image goes to a temporary file beside it, which takes its
    // name only when whole, and never over a file made meanwhile.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE handle = CreateFileW(wide, GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            free(wide);
            return errno_of(error);
        }
        output.target = wide;
        output.replace = false;
        *stream = make_temp(wide, &err);
        if (*stream == nullptr) {
            platform_output_discard();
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
    output.replace = true;

    *step = platform_output_replacing;
    *stream = make_temp(wide, &err);
    if (*stream == nullptr) {
        platform_output_discard();
    }
    return err;
}

bool platform_output_landing(PlatformImageId* id)
{
    if (output.target == nullptr) {
        return false;
    }
    size_t folder = wcslen(output.target);
    while (folder > 0 && output.target[folder - 1] != L'\\') {
        --folder;
    }
    const std::wstring folder_name(output.target, folder);
    if (!id_of_name(folder_name.c_str(), &id->folder)) {
        return false;
    }
    // As platform_image_id compares names: each character by its capital,
    // and a short (8.3) name by its long one.
    std::wstring base = output.target + folder;
    const DWORD size = GetLongPathNameW(output.target, nullptr, 0);
    std::wstring full(size, L'\0');
    if (size != 0 && GetLongPathNameW(output.target, &full[0], size) != 0) {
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
        // A FILE that appeared meanwhile is kept, and reported.
        if (MoveFileExW(output.temp, output.target, output.replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
            published = true;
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
