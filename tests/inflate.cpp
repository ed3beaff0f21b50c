/*
 * Inflates in-memory input through a 64 KiB buffer, appending each piece to the output, which
 * keeps the partial bytes on failure.
 */
#include "tests/inflate.h"

#include <zlib.h>

bool inflate_all(const std::string& stream, int window_bits, std::string* out)
{
    out->clear();
    z_stream z{};
    if (inflateInit2(&z, window_bits) != Z_OK) {
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int result = Z_OK;
    // Truncated input cannot loop forever: without progress, inflate returns Z_BUF_ERROR.
    while (result == Z_OK) {
        unsigned char buffer[1 << 16];
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out->append(reinterpret_cast<const char*>(buffer), sizeof buffer - z.avail_out);
    }
    // Input left over after the stream's end also fails.
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}
