// --files-from LIST: the names that a list holds, as text of any form that
// Windows and POSIX tools write (converter/options.h).
#include <cerrno>
#include <cstring>

#include "converter/options.h"
#include "platform/platform.h"

namespace {

// A list in UTF-16 (LE or BE), from byte `from` (2 after a byte order
// mark), as UTF-8, or the number of the first line that is no UTF-16 text
// (an unpaired surrogate).
unsigned long utf16_to_utf8(const std::string& bytes, size_t from, bool big_endian, std::string* text)
{
    unsigned long number = 1;
    for (size_t at = from; at + 1 < bytes.size(); at += 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[at]);
        const unsigned char b = static_cast<unsigned char>(bytes[at + 1]);
        uint32_t code = big_endian ? uint32_t{a} << 8 | b : uint32_t{b} << 8 | a;
        if (code >= 0xD800 && code < 0xDC00 && at + 3 < bytes.size()) {
            const unsigned char c = static_cast<unsigned char>(bytes[at + 2]);
            const unsigned char d = static_cast<unsigned char>(bytes[at + 3]);
            const uint32_t low = big_endian ? uint32_t{c} << 8 | d : uint32_t{d} << 8 | c;
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        if (code >= 0xD800 && code < 0xE000) {
            return number;
        }
        number += code == '\n' ? 1 : 0;
        if (code < 0x80) {
            *text += static_cast<char>(code);
        } else if (code < 0x800) {
            *text += static_cast<char>(0xC0 | code >> 6);
            *text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *text += static_cast<char>(0xE0 | code >> 12);
            *text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *text += static_cast<char>(0xF0 | code >> 18);
            *text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            *text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return 0;
}

// Whether a name is UTF-8 text.
bool is_utf8(const std::string& name)
{
    const unsigned char* at = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t left = name.size(); left != 0;) {
        uint32_t code;
        const size_t n = tav_utf8_sequence(at, left, &code);
        if (n == 0) {
            return false;
        }
        at += n;
        left -= n;
    }
    return true;
}

} // namespace

// --files-from FILE: the names it holds, one a line (or each ended by NUL
// with --null), join the operands.  An empty line names nothing; a line may
// end in CR LF.  "-" is standard input.  A list may be UTF-8, with or
// without the byte order mark that Notepad writes, or UTF-16 with its mark
// (PowerShell 5.1's >), read as UTF-8; where names are text (Windows), and
// in a list that says it is text (a mark), a line that is not valid text
// is refused, by its number.
void read_file_list(const char* list_name, bool nul_separated, Options* options)
{
    const bool from_stdin = strcmp(list_name, "-") == 0;
    if (from_stdin) {
        tav_refuse_terminal_input(program_synopsis);
    }
    int err = 0;
    FILE* list = from_stdin ? stdin : platform_open_read(list_name, &err);
    if (list == nullptr) {
        tav_errorf(err, "cannot open '%s'", list_name);
    }
    // The bytes in pieces of 1 MiB, then in one buffer of their size with
    // room for a separator after them, each piece let go once copied: no
    // buffer that doubles as it grows, for a list of a hundred thousand
    // names.
    std::vector<std::string> pieces;
    size_t total = 0;
    for (;;) {
        std::string piece(1 << 20, '\0');
        const size_t n = fread(&piece[0], 1, piece.size(), list);
        if (n == 0) {
            break;
        }
        piece.resize(n);
        total += n;
        pieces.push_back(std::move(piece));
    }
    std::string bytes;
    bytes.reserve(total + 1);
    for (std::string& piece : pieces) {
        bytes += piece;
        std::string().swap(piece);
    }
    const bool failed = ferror(list) != 0;
    const int read_error = errno;
    if (!from_stdin) {
        platform_close_read(list);
    }
    if (failed) {
        tav_errorf(read_error, "cannot read '%s'", list_name);
    }
    std::string text;
    bool marked = true;
    if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
        const unsigned long bad = utf16_to_utf8(bytes, 2, bytes[0] == '\xFE', &text);
        if (bad != 0) {
            tav_errorf(0, "cannot read '%s': line %lu is not UTF-16 text", list_name, bad);
        }
    } else if (!nul_separated && bytes.size() % 2 == 0 && bytes.size() >= 2 && bytes[0] != '\0' &&
               bytes[1] == '\0') {
        // UTF-16 LE without its mark, as cmd /u writes it: a list of lines
        // whose second byte is a NUL, which no name holds.
        const unsigned long bad = utf16_to_utf8(bytes, 0, false, &text);
        if (bad != 0) {
            tav_errorf(0, "cannot read '%s': line %lu is not UTF-16 text", list_name, bad);
        }
        tav_report(0, "%s: read as UTF-16 without a byte order mark, as cmd /u writes it", tav_quoted(list_name));
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
        text.swap(bytes);
    } else {
        text.swap(bytes);
        marked = false;
    }
    // A list that is no UTF-8 where names are text: in the console's code
    // page, as cmd's dir /b > list.txt writes it, with a note that says so.
    unsigned page = 0;
    std::string converted;
    if (!marked && platform_names_are_text() && !is_utf8(text) &&
        platform_text_of_console_page(text, &converted, &page)) {
        text.swap(converted);
        tav_report(0, "%s: read in the console's code page %u, as dir /b > %s writes it", tav_quoted(list_name), page,
                   tav_quoted(list_name));
    }
    const bool check_text = marked || platform_names_are_text();
    const char end = nul_separated ? '\0' : '\n';
    // The names stay in the list's own text, each ended by a NUL where
    // its separator was: many names take one buffer.
    options->names.emplace_back();
    std::string& names = options->names.back();
    names.swap(text);
    names.push_back(end); // every name ends in a separator
    unsigned long number = 1;
    size_t listed = 0;
    for (size_t at = 0; at < names.size(); ++number) {
        size_t stop = names.find(end, at);
        stop = stop == std::string::npos ? names.size() : stop;
        char* const name = &names[at];
        const size_t whole = stop - at;
        size_t length = whole;
        at = stop + 1;
        if (end == '\n' && memchr(name, '\0', length) != nullptr) {
            // A name holds no NUL: the list is another text or
            // NUL-separated.
            tav_errorf(0, "cannot read '%s': line %lu holds a NUL byte (--null reads NUL-separated names)",
                       list_name, number);
        }
        if (end == '\n' && length != 0 && name[length - 1] == '\r') {
            --length;
        }
        name[whole] = '\0';  // the separator
        name[length] = '\0'; // or a '\r' before it
        if (check_text && !is_utf8(std::string(name, length))) {
            tav_errorf(0, "cannot read '%s': line %lu is not UTF-8 text", list_name, number);
        }
        listed += length != 0 ? 1 : 0;
    }
    // Then each name, in the list's order, without a table that grows.
    options->operands.reserve(options->operands.size() + listed);
    for (size_t at = 0; at < names.size(); at += strlen(&names[at]) + 1) {
        if (names[at] != '\0') {
            options->operands.push_back(&names[at]);
        }
    }
    options->listed_from = names.data();
    options->listed_to = names.data() + names.size();
}
