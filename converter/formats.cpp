// What a file's name says of its format: converter/formats.h.
#include "converter/formats.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Extension {
    const char* text;
    NameSays says;
};

// Every extension that says something, once.  The walk of a folder leaves
// aside every name here but the images that a conversion writes; -o refuses
// a name that says an image of another format.
const Extension extensions[] = {
    {".ppm", says_ppm},         {".pnm", says_ppm},         {".png", says_png},
    {".jpg", says_other_image}, {".jpeg", says_other_image}, {".jpe", says_other_image},
    {".jp2", says_other_image}, {".jxl", says_other_image}, {".bmp", says_other_image},
    {".gif", says_other_image}, {".tif", says_other_image}, {".tiff", says_other_image},
    {".webp", says_other_image}, {".heic", says_other_image}, {".avif", says_other_image},
    {".ico", says_other_image}, {".tga", says_other_image}, {".pcx", says_other_image},
    {".pgm", says_other_image}, {".pbm", says_other_image}, {".pam", says_other_image},
    {".svg", says_other_image}, {".psd", says_other_image}, {".pdf", says_other_image},
    {".eps", says_other_image}, {".ps", says_other_image},
    {".txt", says_other_file},  {".md", says_other_file},   {".doc", says_other_file},
    {".docx", says_other_file}, {".odt", says_other_file},  {".rtf", says_other_file},
    {".htm", says_other_file},  {".html", says_other_file}, {".xml", says_other_file},
    {".csv", says_other_file},  {".xls", says_other_file},  {".xlsx", says_other_file},
    {".ods", says_other_file},  {".ppt", says_other_file},  {".pptx", says_other_file},
    {".json", says_other_file}, {".log", says_other_file},  {".ini", says_other_file},
    {".zip", says_other_file},  {".tar", says_other_file},  {".gz", says_other_file},
    {".tgz", says_other_file},  {".bz2", says_other_file},  {".xz", says_other_file},
    {".zst", says_other_file},  {".7z", says_other_file},   {".rar", says_other_file},
    {".exe", says_other_file},  {".dll", says_other_file},  {".so", says_other_file},
    {".sh", says_other_file},   {".bat", says_other_file},  {".cmd", says_other_file},
    {".ps1", says_other_file},  {".py", says_other_file},   {".lnk", says_other_file},
    {".db", says_other_file},
    // What archives hold beside their files: checksums and signatures,
    // sidecars, backups and temporary files, links, sound and video.
    {".md5", says_other_file},  {".sha1", says_other_file}, {".sha256", says_other_file},
    {".sha512", says_other_file}, {".sfv", says_other_file}, {".par2", says_other_file},
    {".sig", says_other_file},  {".asc", says_other_file},  {".nfo", says_other_file},
    {".lst", says_other_file},  {".xmp", says_other_file},  {".thm", says_other_file},
    {".bak", says_other_file},  {".old", says_other_file},  {".orig", says_other_file},
    {".tmp", says_other_file},  {".temp", says_other_file}, {".swp", says_other_file},
    {".part", says_other_file}, {".url", says_other_file},  {".desktop", says_other_file},
    {".torrent", says_other_file}, {".iso", says_other_file}, {".yaml", says_other_file},
    {".yml", says_other_file},  {".toml", says_other_file}, {".cfg", says_other_file},
    {".conf", says_other_file}, {".css", says_other_file},  {".js", says_other_file},
    {".mp3", says_other_file},  {".wav", says_other_file},  {".flac", says_other_file},
    {".ogg", says_other_file},  {".m4a", says_other_file},  {".aac", says_other_file},
    {".wma", says_other_file},  {".mp4", says_other_file},  {".mov", says_other_file},
    {".avi", says_other_file},  {".mkv", says_other_file},  {".wmv", says_other_file},
};

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool has_extension(const char* name, const char* extension)
{
    return platform_ends_in(name, extension);
}

namespace {

// An extension of at most 8 bytes, its '.' first, as one number: its bytes
// from the high end, zeros after.
uint64_t extension_key(const char* text, size_t n)
{
    uint64_t key = 0;
    for (size_t k = 0; k < 8; ++k) {
        key = key << 8 | (k < n ? static_cast<unsigned char>(text[k]) : 0u);
    }
    return key;
}

struct ExtensionKey {
    uint64_t key;
    NameSays says;
};

// The extensions by their keys, in order, made once: a name's is found in
// a few steps, not one for each of them.
const std::vector<ExtensionKey>& extension_keys()
{
    static const std::vector<ExtensionKey> keys = [] {
        std::vector<ExtensionKey> made;
        for (const Extension& extension : extensions) {
            made.push_back({extension_key(extension.text, strlen(extension.text)), extension.says});
        }
        std::sort(made.begin(), made.end(), [](const ExtensionKey& a, const ExtensionKey& b) { return a.key < b.key; });
        return made;
    }();
    return keys;
}

} // namespace

NameSays name_says(const char* name)
{
    // Each extension is a '.' and what follows, with no other '.': the one
    // that a name ends with is its part from its last '.', in small letters.
    const char* const dot = strrchr(name, '.');
    char tail[8];
    size_t n = 0;
    for (const char* at = dot; at != nullptr && *at != '\0' && n < sizeof tail; ++at) {
        tail[n++] = lower(*at);
    }
    if (dot == nullptr || dot[n] != '\0') {
        return says_nothing; // none, or longer than any of them
    }
    const std::vector<ExtensionKey>& keys = extension_keys();
    const uint64_t key = extension_key(tail, n);
    const auto found = std::lower_bound(keys.begin(), keys.end(), key,
                                        [](const ExtensionKey& e, uint64_t k) { return e.key < k; });
    return found != keys.end() && found->key == key ? found->says : says_nothing;
}

namespace {

// The formats written, each by its name and its images' extension.
struct FormatNames {
    TavFormat format;
    const char* name;
    const char* extension;
};
const FormatNames formats[] = {
    {tav_format_ppm, "ppm", ".ppm"},
    {tav_format_png, "png", ".png"},
};

const FormatNames& names_of(TavFormat format)
{
    for (const FormatNames& names : formats) {
        if (names.format == format) {
            return names;
        }
    }
    return formats[0];
}

} // namespace

const char* format_name(TavFormat format)
{
    return names_of(format).name;
}

const char* format_extension(TavFormat format)
{
    return names_of(format).extension;
}

bool format_named(const char* word, TavFormat* format)
{
    for (const FormatNames& names : formats) {
        size_t i = 0;
        while (names.name[i] != '\0' && lower(word[i]) == names.name[i]) {
            ++i;
        }
        if (names.name[i] == '\0' && word[i] == '\0') {
            *format = names.format;
            return true;
        }
    }
    return false;
}
