// Fuzz target over a batch of one file into PNG: the plan, the first look
// at a gray file's levels, every packed depth, the PNG writer and the
// publishing of the image, checked against the PPM of the same bytes:
//   - a batch that ends with status 0 published one PNG whose pixels are
//     exactly those of the PPM, which also ended with status 0;
//   - a batch that fails leaves no image and no temporary file, and fails
//     only where the PPM fails too, or the image is one that PNG cannot
//     hold (no pixels).
// The input is the Gould file; it is written to a folder of the target's
// own, and the batch converts it there.
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/batch.h"
#include "converter/options.h"
#include "converter/run.h"
#include "imaging/tavrel.h"
#include "imaging/tavrel_unwind.h"
#include "tests/memory_stream.h"

namespace {

const uint64_t max_row_bytes = uint64_t{96} << 10;
const uint64_t max_output_bytes = uint64_t{4} << 20;

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

uint32_t big_endian(const std::string& s, size_t at)
{
    return uint32_t{static_cast<unsigned char>(s[at])} << 24 | uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
           uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 | static_cast<unsigned char>(s[at + 3]);
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = abs(p - a);
    const int pb = abs(p - b);
    const int pc = abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The pixels of a PNG of 8-bit RGB, gray of 1 to 8 bits or a palette of 1
// to 8 bits, as RGB bytes; anything else, or a malformed file, fails.
std::string decode(const std::string& png, uint32_t* cols, uint32_t* rows)
{
    if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) {
        fail("no PNG header");
    }
    *cols = big_endian(png, 16);
    *rows = big_endian(png, 20);
    const int depth = static_cast<unsigned char>(png[24]);
    const int color = static_cast<unsigned char>(png[25]);
    const bool low_depth = depth == 1 || depth == 2 || depth == 4 || depth == 8;
    if (!((color == 2 && depth == 8) || ((color == 0 || color == 3) && low_depth))) {
        fail("unexpected PNG kind");
    }
    std::string data;
    std::string palette;
    bool ended = false;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = big_endian(png, at);
        if (at + 12 + length > png.size()) {
            fail("chunk beyond the file");
        }
        const std::string type = png.substr(at + 4, 4);
        if (type == "IDAT") {
            data.append(png, at + 8, length);
        }
        if (type == "PLTE") {
            palette.assign(png, at + 8, length);
        }
        if (type == "IEND") {
            ended = at + 12 + length == png.size();
        }
        at += 12 + length;
    }
    if (!ended) {
        fail("no IEND at the end");
    }
    if (color == 3 && (palette.empty() || palette.size() % 3 != 0 || palette.size() > 3u << depth)) {
        fail("a palette image without its palette");
    }
    const size_t channels = color == 2 ? 3 : 1;
    const size_t row_bytes = (size_t{*cols} * channels * static_cast<size_t>(depth) + 7) / 8;
    const size_t pixel = channels * static_cast<size_t>(depth) < 8 ? 1 : channels;
    std::string raw(size_t{*rows} * (row_bytes + 1), '\0');
    uLongf raw_size = raw.size();
    if (uncompress(reinterpret_cast<Bytef*>(&raw[0]), &raw_size, reinterpret_cast<const Bytef*>(data.data()),
                   data.size()) != Z_OK ||
        raw_size != raw.size()) {
        fail("IDAT does not inflate to the image");
    }
    std::string above(row_bytes, '\0');
    std::string rgb;
    for (uint32_t r = 0; r < *rows; ++r) {
        unsigned char* line = reinterpret_cast<unsigned char*>(&raw[r * (row_bytes + 1)]);
        const int filter = line[0];
        unsigned char* x = line + 1;
        for (size_t i = 0; i < row_bytes; ++i) {
            const int a = i >= pixel ? x[i - pixel] : 0;
            const int b = static_cast<unsigned char>(above[i]);
            const int c = i >= pixel ? static_cast<unsigned char>(above[i - pixel]) : 0;
            const int predicted = filter == 0 ? 0 : filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2
                                  : filter == 4                   ? paeth(a, b, c)
                                                                  : -1;
            if (predicted < 0) {
                fail("unknown filter");
            }
            x[i] = static_cast<unsigned char>(x[i] + predicted);
        }
        above.assign(reinterpret_cast<const char*>(x), row_bytes);
        for (uint32_t col = 0; col < *cols; ++col) {
            if (color == 2) {
                rgb.append(reinterpret_cast<const char*>(x) + col * 3, 3);
                continue;
            }
            const size_t bit = size_t{col} * static_cast<size_t>(depth);
            const unsigned code = (x[bit / 8] >> (8 - static_cast<size_t>(depth) - bit % 8)) & ((1u << depth) - 1);
            if (color == 3) {
                if (size_t{code} * 3 >= palette.size()) {
                    fail("an index beyond the palette");
                }
                rgb.append(palette, size_t{code} * 3, 3);
                continue;
            }
            const char v = static_cast<char>(code * 255 / ((1u << depth) - 1));
            rgb.append(3, v);
        }
    }
    return rgb;
}

// The folder of this process's files, in TMPDIR, which goes when the
// process ends.
std::string dir_name;

void remove_work_dir()
{
    unlink((dir_name + "/scan.gould").c_str());
    unlink((dir_name + "/scan.png").c_str());
    rmdir(dir_name.c_str());
}

std::string work_dir()
{
    if (dir_name.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_batch-XXXXXX";
        if (mkdtemp(&name[0]) == nullptr) {
            fail("no work folder");
        }
        dir_name = name;
        atexit(remove_work_dir);
    }
    return dir_name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tav_set_limits(max_row_bytes, max_output_bytes);
    const std::string gould(reinterpret_cast<const char*>(data), size);

    // The PPM of the same bytes, in memory.
    MemoryStream in_memory;
    in_memory.bytes = gould;
    MemoryStream out_memory;
    FILE* in = memory_stream(&in_memory, "rb");
    FILE* out = memory_stream(&out_memory, "wb");
    // Both runs refuse an image of more pixels than a run may take here: a
    // header alone can ask for billions, which a PNG of zeros holds in a
    // few bytes.
    char program[] = "gould2ppm";
    char limit[] = "--max-pixels=250k";
    char* single_argv[] = {program, limit, nullptr};
    int ppm_status;
    try {
        ppm_status = run_gould2ppm(2, single_argv, in, out);
    } catch (const ProgramEnd& end) {
        ppm_status = end.status;
    }
    close_memory_stream(in, in_memory);
    close_memory_stream(out, out_memory);
    const std::string& ppm = out_memory.bytes;

    // The batch, from a file, which the first look reads twice.
    const std::string dir = work_dir();
    const std::string input = dir + "/scan.gould";
    const std::string image = dir + "/scan.png";
    FILE* file = fopen(input.c_str(), "wb");
    if (file == nullptr || fwrite(gould.data(), 1, gould.size(), file) != gould.size() || fclose(file) != 0) {
        fail("cannot write the input");
    }
    std::string path = input;
    char batch[] = "--batch";
    char format[] = "--format";
    char png_name[] = "png";
    char* argv[] = {program, batch, format, png_name, limit, &path[0], nullptr};
    int argc = 6;
    int status;
    try {
        Options options;
        tav_set_program(program_name);
        read_options(&argc, argv, &options);
        tav_init(options.image);
        status = run_gould_batch(options);
    } catch (const ProgramEnd& end) {
        status = end.status;
    }
    FILE* written = fopen(image.c_str(), "rb");
    std::string png;
    if (written != nullptr) {
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, written)) != 0) {
            png.append(chunk, n);
        }
        fclose(written);
        unlink(image.c_str());
    }
    unlink(input.c_str());
    if (rmdir(dir.c_str()) != 0 || mkdir(dir.c_str(), 0700) != 0) {
        fail("the batch left a file behind");
    }

    unsigned long cols = 0;
    unsigned long rows = 0;
    int header_length = 0;
    const bool ppm_whole = ppm_status == 0 && sscanf(ppm.c_str(), "P6 %lu %lu 255%n", &cols, &rows, &header_length) == 2;
    if (ppm_status == 0 && !ppm_whole) {
        fail("status 0 without a PPM");
    }
    if (status != 0) {
        if (written != nullptr) {
            fail("a failed batch published its image");
        }
        if (ppm_whole && cols != 0 && rows != 0) {
            fail("the batch failed where the PPM did not");
        }
        return 0;
    }
    if (written == nullptr) {
        fail("status 0 without an image");
    }
    if (!ppm_whole) {
        fail("a PNG where the PPM failed");
    }
    uint32_t png_cols = 0;
    uint32_t png_rows = 0;
    const std::string pixels = decode(png, &png_cols, &png_rows);
    if (png_cols != cols || png_rows != rows || pixels != ppm.substr(static_cast<size_t>(header_length) + 1)) {
        fail("the PNG's pixels are not the PPM's");
    }
    return 0;
}
