/*
 * Quotes a NUL-terminated string as a JSON string literal, going through it one UTF-8 sequence at
 * a time.
 */
#include "converter/json.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "imaging/tavrel.h"

std::string json_string(const char* text)
{
    std::string out = "\"";
    const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = at + strlen(text);
    while (at != end) {
        const unsigned char c = *at;
        uint32_t code = 0;
        const size_t length = tav_utf8_sequence(at, static_cast<size_t>(end - at), &code);
        char escape[8];
        if (length == 0) {
            snprintf(escape, sizeof escape, "\\u%04x", 0xDC00u + c);
            out += escape;
            ++at;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++at;
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
            ++at;
        } else {
            // Multi-byte sequences are copied whole, unescaped.
            out.append(reinterpret_cast<const char*>(at), length);
            at += length;
        }
    }
    return out + "\"";
}
