// Writes the fuzz target's seed corpus into the folder given as argument:
// small Gould files of every color type, with one to three header blocks,
// whole and cut at every field and block boundary.  Each seed ends with the
// byte that picks the PPM form (even: raw, odd: plain).
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Seed {
    const char* name;
    unsigned bits_per_pixel;
    unsigned bytes_per_line;
    unsigned line_count;
    unsigned header_blocks;
    uint32_t line_count_32;
    uint32_t bytes_per_line_32;
    uint32_t fallback_color_type;
};

void put(std::string& s, size_t at, uint32_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
    }
}

std::string gould(const Seed& seed)
{
    std::string file(512 * (seed.header_blocks > 1 ? seed.header_blocks : 1), '\0');
    put(file, 2, seed.line_count, 2);
    put(file, 4, seed.bytes_per_line, 2);
    put(file, 6, seed.bits_per_pixel, 2);
    put(file, 8, seed.header_blocks, 2);
    put(file, 12, seed.line_count_32, 4);
    put(file, 16, seed.bytes_per_line_32, 4);
    put(file, 20, seed.fallback_color_type, 4);
    const uint32_t lines = seed.line_count != 0 ? seed.line_count : seed.line_count_32;
    const uint32_t line = seed.bytes_per_line != 0 ? seed.bytes_per_line : seed.bytes_per_line_32;
    for (uint32_t i = 0; i < lines * line; ++i) {
        file.push_back(static_cast<char>(i * 37 + 11));
    }
    return file;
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
        {"rgb24", 24, 6, 2, 0, 0, 0, 0},
        {"gray8", 8, 4, 3, 1, 0, 0, 0},
        {"two16", 16, 4, 2, 0, 0, 0, 0},
        {"type4", 32, 8, 2, 0, 0, 0, 0},
        {"bits1_gray", 1, 1, 2, 0, 0, 0, 1},
        {"bits4_two", 4, 2, 2, 0, 0, 0, 2},
        {"bits4_rgb", 4, 3, 2, 0, 0, 0, 3},
        {"bits4_none", 4, 2, 2, 0, 0, 0, 0},
        {"bits4_top_bit", 4, 3, 1, 0, 0, 0, 0x80000000u},
        {"blocks2", 24, 3, 2, 2, 0, 0, 0},
        {"blocks3", 8, 2, 2, 3, 0, 0, 0},
        {"wide_fields", 24, 0, 0, 0, 2, 6, 0},
        {"carry_over", 24, 7, 3, 0, 0, 0, 0},
        {"no_rows", 24, 6, 0, 0, 0, 0, 0},
        {"no_cols", 24, 0, 3, 0, 0, 0, 0},
        {"zero_bits", 0, 6, 2, 0, 0, 0, 0},
    };
    for (const Seed& seed : seeds) {
        const std::string file = gould(seed);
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
