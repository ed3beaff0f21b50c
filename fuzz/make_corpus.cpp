// Writes the fuzz target's seed corpus into the folder given as argument:
// small Gould files of every color type, with one to three header blocks,
// whole and cut at every field and block boundary.  Each seed ends with the
// byte that picks the PPM form (even: raw, odd: plain).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "samples/gould_file.h"

namespace {

struct Seed {
    const char* name;
    GouldFields fields;
};

GouldFields fields(uint32_t bits_per_pixel, uint32_t bytes_per_line, uint32_t line_count,
                   uint32_t header_blocks = 0, uint32_t fallback_color_type = 0)
{
    GouldFields f = gould_fields(bits_per_pixel, bytes_per_line, line_count);
    f.header_blocks = header_blocks;
    f.fallback_color_type = fallback_color_type;
    return f;
}

GouldFields wide(uint32_t bits_per_pixel, uint32_t bytes_per_line_32, uint32_t line_count_32)
{
    GouldFields f = fields(bits_per_pixel, 0, 0);
    f.bytes_per_line_32 = bytes_per_line_32;
    f.line_count_32 = line_count_32;
    return f;
}

// The header and one line's worth of pixel bytes for every line.
std::string gould(const GouldFields& f)
{
    const uint32_t lines = f.line_count != 0 ? f.line_count : f.line_count_32;
    const uint32_t line = f.bytes_per_line != 0 ? f.bytes_per_line : f.bytes_per_line_32;
    std::string pixels;
    for (uint32_t i = 0; i < lines * line; ++i) {
        pixels.push_back(static_cast<char>(i * 37 + 11));
    }
    return gould_file(f, pixels);
}

bool write_seed(const std::string& dir, const std::string& name, const std::string& bytes)
{
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus folder\n");
        return 2;
    }
    const std::vector<Seed> seeds = {
        {"rgb24", fields(24, 6, 2)},
        {"gray8", fields(8, 4, 3, 1)},
        {"two16", fields(16, 4, 2)},
        {"type4", fields(32, 8, 2)},
        {"bits1_gray", fields(1, 1, 2, 0, 1)},
        {"bits4_two", fields(4, 2, 2, 0, 2)},
        {"bits4_rgb", fields(4, 3, 2, 0, 3)},
        {"bits4_none", fields(4, 2, 2, 0, 0)},
        {"bits4_top_bit", fields(4, 3, 1, 0, 0x80000000u)},
        {"blocks2", fields(24, 3, 2, 2)},
        {"blocks3", fields(8, 2, 2, 3)},
        {"wide_fields", wide(24, 6, 2)},
        {"carry_over", fields(24, 7, 3)},
        {"no_rows", fields(24, 6, 0)},
        {"no_cols", fields(24, 0, 3)},
        {"zero_bits", fields(0, 6, 2)},
    };
    for (const Seed& seed : seeds) {
        const std::string file = gould(seed.fields);
        for (char form = 0; form < 2; ++form) {
            const std::string suffix = form != 0 ? "-plain" : "-raw";
            if (!write_seed(argv[1], std::string(seed.name) + suffix, file + form)) {
                return 1;
            }
        }
        // Cut at each field, at the block ends and inside the pixel data.
        std::vector<size_t> cuts = {0, 1, 2, 3, 4, 6, 8, 10, 12, 16, 20, 24, 511, 512, 513};
        for (size_t block = 2; block <= 3; ++block) {
            cuts.push_back(512 * block - 1);
            cuts.push_back(512 * block);
        }
        cuts.push_back(file.size() - 1);
        for (size_t cut : cuts) {
            if (cut < file.size() &&
                !write_seed(argv[1], std::string(seed.name) + "-cut" + std::to_string(cut),
                            file.substr(0, cut) + '\0')) {
                return 1;
            }
        }
    }
    return 0;
}
