// Builds Gould files from named header fields: for the tests, the fuzz
// target's seed corpus and the bundled sample.
#ifndef GOULD2PPM_SAMPLES_GOULD_FILE_H
#define GOULD2PPM_SAMPLES_GOULD_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

struct GouldFields {
    uint32_t line_count = 0;      // 16 bits at offset 2
    uint32_t bytes_per_line = 0;  // 16 bits at offset 4
    uint32_t bits_per_pixel = 0;  // 16 bits at offset 6
    uint32_t header_blocks = 0;   // 16 bits at offset 8
    uint32_t line_count_32 = 0;   // offset 12
    uint32_t bytes_per_line_32 = 0;
    uint32_t fallback_color_type = 0;
    unsigned char unused_byte = 0xFF; // every header byte the reader does not use
};

// The header blocks (max(1, header_blocks) of 512 bytes) followed by pixels.
// Every byte the reader must not use, in the first block and in the further
// blocks, is unused_byte: by default 0xFF, so that a reader that took a
// field from the wrong place would see a different value.
std::string gould_file(const GouldFields& fields, const std::string& pixels = "");

// The fields of most test files: the 16-bit sizes, everything else 0.
GouldFields gould_fields(uint32_t bits_per_pixel, uint32_t bytes_per_line, uint32_t line_count);

// The same fields with header_blocks, fallback_color_type, or the 32-bit
// sizes set: the header's other forms.
GouldFields with_blocks(GouldFields fields, uint32_t header_blocks);
GouldFields with_fallback(GouldFields fields, uint32_t fallback_color_type);
GouldFields with_32(GouldFields fields, uint32_t line_count_32, uint32_t bytes_per_line_32);

// Bytes that differ from place to place and never repeat in a short
// stretch, the same for the same seed (not 0): pixels whose rows cross the
// program's read and write buffers at every offset, or that no image
// format compresses away.
std::string varied_bytes(size_t count, uint32_t seed = 2463534242u);

#endif
