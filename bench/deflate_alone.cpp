// zlib alone: the time that deflating a PNG's filtered rows takes with
// nothing else around it, the limit for a writer that streams them through
// zlib.  It takes a PNG that gould2ppm wrote, inflates its IDAT chunks back
// into the filtered rows (each filter-type byte and its row), and deflates
// them again, in memory: rows of bytes by zlib's Huffman coding alone (the
// same codes as the writer's own coder, which takes less time than this);
// packed rows (a bit depth below 8, a palette's too) at level 4 with the
// filtered strategy, the fastest of the settings that the writer chooses
// among by what the rows show.
// Usage: deflate_alone FILE.png; prints the seconds and the bytes out.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/inflate.h"

namespace {

// zlib settings: what the writer used for rows of bytes before its own
// coder, and its fastest setting for packed rows (level 4, filtered).
const int byte_level = 6;
const int byte_mem_level = 7;
const int packed_level = 4;
const int packed_mem_level = 8;

uint32_t get32(const unsigned char* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

} // namespace

int main(int argc, char** argv)
{
    FILE* in = argc == 2 ? fopen(argv[1], "rb") : nullptr;
    if (in == nullptr) {
        fprintf(stderr, "usage: deflate_alone FILE.png\n");
        return 2;
    }
    std::string file;
    char buffer[1 << 16];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) != 0;) {
        file.append(buffer, n);
    }
    fclose(in);
    // IHDR's bit depth: packed rows below 8.
    const bool packed = file.size() > 24 && static_cast<unsigned char>(file[24]) < 8;
    std::string idat;
    for (size_t at = 8; at + 12 <= file.size();) {
        const unsigned char* chunk = reinterpret_cast<const unsigned char*>(file.data() + at);
        const uint32_t length = get32(chunk);
        if (file.compare(at + 4, 4, "IDAT") == 0) {
            idat.append(file, at + 8, length);
        }
        at += 12 + size_t{length};
    }

    std::string inflated;
    if (!inflate_all(idat, 15, &inflated)) {
        fprintf(stderr, "deflate_alone: %s: no whole zlib stream\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> rows(inflated.begin(), inflated.end());

    const auto start = std::chrono::steady_clock::now();
    z_stream again{};
    if (packed) {
        deflateInit2(&again, packed_level, Z_DEFLATED, 15, packed_mem_level, Z_FILTERED);
    } else {
        deflateInit2(&again, byte_level, Z_DEFLATED, 15, byte_mem_level, Z_HUFFMAN_ONLY);
    }
    again.next_in = rows.data();
    again.avail_in = static_cast<uInt>(rows.size());
    unsigned long long bytes = 0;
    int result = Z_OK;
    do {
        unsigned char out[1 << 16];
        again.next_out = out;
        again.avail_out = sizeof out;
        result = deflate(&again, Z_FINISH);
        bytes += sizeof out - again.avail_out;
    } while (result == Z_OK);
    deflateEnd(&again);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("%.4f %llu\n", seconds, bytes);
    return 0;
}
