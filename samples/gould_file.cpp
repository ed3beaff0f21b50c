/*
 * Builds a file in memory: a header buffer filled with unused_byte, little-endian fields written
 * over it, then the pixels. The helpers take GouldFields by value and return the changed copy, so
 * calls nest around gould_fields.
 */
#include "samples/gould_file.h"

namespace {

void put_le(std::string& block, size_t offset, uint32_t value, size_t size)
{
    // Low byte first; bits above size bytes are dropped, so 70000 in 2 bytes is stored as 0x70
    // 0x11, which reads as 4464.
    for (size_t i = 0; i < size; ++i) {
        block[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

} // namespace

std::string gould_file(const GouldFields& f, const std::string& pixels)
{
    // A count of 0 still gets one 512-byte block, while the field itself keeps the 0.
    const size_t blocks = f.header_blocks > 1 ? f.header_blocks : 1;
    std::string file(512 * blocks, static_cast<char>(f.unused_byte));
    put_le(file, 2, f.line_count, 2);
    put_le(file, 4, f.bytes_per_line, 2);
    put_le(file, 6, f.bits_per_pixel, 2);
    put_le(file, 8, f.header_blocks, 2);
    put_le(file, 12, f.line_count_32, 4);
    put_le(file, 16, f.bytes_per_line_32, 4);
    put_le(file, 20, f.fallback_color_type, 4);
    return file + pixels;
}

GouldFields gould_fields(uint32_t bits_per_pixel, uint32_t bytes_per_line, uint32_t line_count)
{
    GouldFields f;
    f.bits_per_pixel = bits_per_pixel;
    f.bytes_per_line = bytes_per_line;
    f.line_count = line_count;
    return f;
}

GouldFields with_blocks(GouldFields f, uint32_t header_blocks)
{
    f.header_blocks = header_blocks;
    return f;
}

GouldFields with_fallback(GouldFields f, uint32_t fallback_color_type)
{
    f.fallback_color_type = fallback_color_type;
    return f;
}

GouldFields with_32(GouldFields f, uint32_t line_count_32, uint32_t bytes_per_line_32)
{
    f.line_count_32 = line_count_32;
    f.bytes_per_line_32 = bytes_per_line_32;
    return f;
}

std::string varied_bytes(size_t count, uint32_t seed)
{
    std::string bytes(count, '\0');
    uint32_t x = seed;
    for (char& byte : bytes) {
        // Zero would stay zero through these three steps, so the seed must not be 0.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<char>(x >> 24);
    }
    return bytes;
}
