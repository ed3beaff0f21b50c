// In-process test of the Windows build's names: which wide name the program
// opens for each name it is given, a file to read or a batch's image (the
// \\?\ form of its full path, always, so that a device name or a trailing dot
// is a file) and the user's -o FILE (as cmd's > takes it: the \\?\ form for a
// long name only).  Built for Windows only and run under wine, where no
// path is too long and device names are not those of Windows, so the forms
// are checked here rather than through an open.  Prints each mismatch;
// exits 1 on any.
#include <cstdio>
#include <cstdlib>
#include <string>

// The wide names that the program opens.
#include "platform/windows.h"

namespace {

std::wstring repeat(wchar_t c, size_t n)
{
    return std::wstring(n, c);
}

std::string narrow(const std::wstring& wide)
{
    std::string text;
    for (wchar_t c : wide) {
        text += c < 128 ? static_cast<char>(c) : '?';
    }
    return text;
}

std::wstring backslashes(std::wstring name)
{
    for (wchar_t& c : name) {
        c = c == L'/' ? L'\\' : c;
    }
    return name;
}

struct Case {
    const char* what;
    std::wstring name;     // given (ASCII, so its UTF-8 is the same)
    std::wstring expected; // the name opened
    bool user = false;     // the user's -o FILE
};

} // namespace

int main()
{
    wchar_t cwd_buffer[32768];
    const DWORD cwd_length = GetCurrentDirectoryW(32768, cwd_buffer);
    std::wstring cwd(cwd_buffer, cwd_length);
    if (cwd.empty() || cwd.back() != L'\\') {
        cwd += L'\\';
    }
    const std::wstring part = repeat(L'd', 100);
    const std::wstring deep = part + L"/" + part + L"/" + part + L"/scan.gould"; // 314 characters
    // Relative names whose full paths are 259 and 260 characters long.
    const size_t room = MAX_PATH - cwd.size();
    const std::wstring just_short = repeat(L's', room - 1);
    const std::wstring just_long = repeat(L'l', room);

    const std::wstring at = L"\\\\?\\" + cwd;
    const Case cases[] = {
        // Files, whatever their names.
        {"short relative name", L"scan.gould", at + L"scan.gould"},
        {"short name with slashes and dots", L"./a/../scan.gould", at + L"scan.gould"},
        {"device names", L"sub/aux.gould", at + L"sub\\aux.gould"},
        {"device name alone", L"com1", at + L"com1"},
        {"trailing dot and space", L"enddot. ", at + L"enddot. "},
        {"dots above the root stay at it", L"C:\\..\\..\\x", L"\\\\?\\C:\\x"},
        {"root of the current drive", L"\\x\\y", L"\\\\?\\" + cwd.substr(0, 2) + L"\\x\\y"},
        {"full path of 260 characters", just_long, at + just_long},
        {"long relative name", deep, at + backslashes(deep)},
        {"long drive path with / . ..", L"C:/x/./y/../" + deep, L"\\\\?\\C:\\x\\" + backslashes(deep)},
        {"UNC path", L"\\\\server\\share\\a.gould", L"\\\\?\\UNC\\server\\share\\a.gould"},
        {"long UNC path", L"\\\\server\\share\\" + backslashes(deep),
         L"\\\\?\\UNC\\server\\share\\" + backslashes(deep)},
        {"long name in the \\\\?\\ form", L"\\\\?\\C:\\" + backslashes(deep), L"\\\\?\\C:\\" + backslashes(deep)},
        {"device name", L"\\\\.\\pipe\\gould", L"\\\\.\\pipe\\gould"},
        {"long device name", L"\\\\.\\" + backslashes(deep), L"\\\\.\\" + backslashes(deep)},
        // The user's -o FILE: as cmd's > takes it.
        {"-o: short relative name", L"scan.ppm", L"scan.ppm", true},
        {"-o: a device name alone is the device", L"NUL", L"NUL", true},
        {"-o: a device name with an extension is a file", L"nul.ppm", at + L"nul.ppm", true},
        {"-o: a device name in a folder is a file", L"sub/Com1.ppm", at + L"sub\\Com1.ppm", true},
        {"-o: short name with slashes and dots", L"./a/../scan.ppm", L"./a/../scan.ppm", true},
        {"-o: full path of 259 characters", just_short, just_short, true},
        {"-o: full path of 260 characters", just_long, at + just_long, true},
        {"-o: long drive path with / . ..", L"C:/x/./y/../" + deep, L"\\\\?\\C:\\x\\" + backslashes(deep), true},
    };
    int failures = 0;
    for (const Case& c : cases) {
        const std::string utf8 = narrow(c.name);
        wchar_t* opened = c.user ? platform_user_wide_path(utf8.c_str()) : platform_wide_path(utf8.c_str());
        const std::wstring got = opened != nullptr ? opened : L"(none)";
        free(opened);
        if (got != c.expected) {
            ++failures;
            printf("FAILED: %s\n  given    %s\n  opened   %s\n  expected %s\n", c.what, utf8.c_str(),
                   narrow(got).c_str(), narrow(c.expected).c_str());
        }
    }
    wchar_t* invalid = platform_wide_path("\xFF\xFE.gould");
    if (invalid != nullptr) {
        ++failures;
        printf("FAILED: a name that is not UTF-8 has a wide form\n");
        free(invalid);
    }
    printf("%d of %d cases failed\n", failures, static_cast<int>(sizeof cases / sizeof cases[0]) + 1);
    return failures == 0 ? 0 : 1;
}
