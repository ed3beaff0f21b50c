// The platform interface on Windows, platform.h: names, files and
// folders.  Names are UTF-8 inside the program and wide text at the
// system, in the \\?\ form that the system takes literally; a file is
// known by its volume's serial number and its file index, and names are
// compared as NTFS compares them; the walk of a folder, and the folders
// that a batch makes below -O.
#include "platform/windows.h"

namespace windows {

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

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '\\' || folder.back() == '/' ||
        (folder.size() == 2 && folder[1] == ':')) {
        return folder + name;
    }
    return folder + '\\' + name;
}

// The identity of what a handle has open.  A handle whose volume the
// system cannot name (wine's, for a standard stream that it inherited)
// still has its file index.
bool id_of_handle(HANDLE handle, PlatformFileId* id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle, &info)) {
        id->identity.volume = info.dwVolumeSerialNumber;
        id->identity.index = static_cast<unsigned long long>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
        id->size = static_cast<unsigned long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        return true;
    }
    FILE_ID_INFO file_id;
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &file_id, sizeof file_id)) {
        return false;
    }
    id->identity.volume = file_id.VolumeSerialNumber;
    memcpy(&id->identity.index, file_id.FileId.Identifier, sizeof id->identity.index);
    LARGE_INTEGER size;
    id->size = GetFileSizeEx(handle, &size) ? static_cast<unsigned long long>(size.QuadPart) : 0;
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

void walk_folder(const std::string& folder, const std::string& prefix, size_t relative,
                 const std::vector<const char*>& leave_out, std::vector<char>* files,
                 std::vector<std::pair<std::string, int>>* errors)
{
    wchar_t* search = platform_wide_path(joined(folder, "*").c_str());
    if (search == nullptr) {
        errors->emplace_back(prefix.substr(relative), EILSEQ);
        return;
    }
    WIN32_FIND_DATAW entry;
    HANDLE listing = FindFirstFileExW(search, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    free(search);
    if (listing == INVALID_HANDLE_VALUE) {
        errors->emplace_back(prefix.substr(relative), errno_of(GetLastError()));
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
            walk_folder(joined(folder, name.second.first), prefix + name.second.first + "\\", relative, leave_out,
                        files, errors);
        } else if (!platform_ends_in_any(name.second.first.c_str(), leave_out)) {
            files->insert(files->end(), prefix.begin(), prefix.end());
            files->insert(files->end(), name.second.first.c_str(),
                          name.second.first.c_str() + name.second.first.size() + 1);
        }
    }
}

} // namespace windows

using namespace windows;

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
std::string platform_made_name(const char* name)
{
    std::string made = name;
    if (made.compare(0, 4, "\\\\?\\") == 0) {
        return made;
    }
    const size_t base = platform_folder_length(made.c_str());
    size_t end = made.size();
    while (end > base && (made[end - 1] == '.' || made[end - 1] == ' ')) {
        --end;
    }
    // "." and "..", and a name of dots and spaces alone, stay as they are.
    if (end > base && made.find_first_not_of(". ", base) < end) {
        made.resize(end);
    }
    return made;
}

wchar_t* platform_user_wide_path(const char* path)
{
    // As the system makes it: x.png. is x.png, NUL. is the device NUL.
    const std::string made = platform_made_name(path);
    path = made.c_str();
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
            id->identity = PlatformIdentity{0, 0};
        }
        free(wide);
        return err;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || !id_of_handle(handle, id)) {
        // A device has no identity of its own: its name serves.
        id->identity = PlatformIdentity{0, 0};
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
        PlatformFileId folder_id;
        const bool found = wide_folder != nullptr && id_of_name(wide_folder, &folder_id);
        id->folder = folder_id.identity;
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
    id->one_name = false; // a name in any case: known by its identity too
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

void platform_forget_folders()
{
    // Nothing is kept of a batch's folders here.
}

int platform_readable(const char* path)
{
    PlatformFileId id = {{0, 0}, 0};
    return platform_input_id(path, &id); // (its walk knows no identities)
}

int platform_walk(const char* folder, const std::string& prefix, const std::vector<const char*>& leave_out,
                  std::vector<char>* names, std::vector<std::pair<std::string, int>>* errors,
                  std::deque<PlatformFileId>* ids)
{
    ids->clear(); // a file's identity takes an open here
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
    walk_folder(folder, prefix, prefix.size(), leave_out, names, errors);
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

int platform_make_folders(const char* image, size_t from, const PlatformIdentity& above, bool)
{
    const size_t end = platform_folder_length(image);
    std::string folder(image, from < end ? from : end);
    // The folder that the plan checked, or nothing is made in it.
    wchar_t* const start = platform_wide_path(folder.empty() ? "." : folder.c_str());
    PlatformFileId id = {{0, 0}, 0};
    const bool found = start != nullptr && id_of_name(start, &id);
    free(start);
    if (!found || id.identity != above) {
        return platform_folder_changed;
    }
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
