// In-process tests of the image layer and of the reader, through streams
// that no process can be given: output in memory, and input that fails
// after a set number of bytes.  Every end of the program unwinds back here
// as a ProgramEnd.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "converter/options.h"
#include "converter/run.h"
#include "gould/gould.h"
#include "imaging/tavrel.h"
#include "imaging/tavrel_unwind.h"
#include "samples/gould_file.h"
#include "tests/memory_stream.h"
#include "tests/png_decode.h"

namespace {

struct Ended {
    int status = -1; // the status the program ended with; 0 when it returned
    std::string out;
    std::string err;
};

// Runs body with an output stream in memory and standard error captured.
Ended run_in_process(const std::function<void(FILE* out)>& body)
{
    Ended ended;
    MemoryStream output;
    FILE* out = memory_stream(&output, "wb");
    FILE* err_file = tmpfile();
    fflush(stderr);
    const int saved_stderr = dup(2);
    dup2(fileno(err_file), 2);
    try {
        body(out);
        ended.status = 0;
    } catch (const ProgramEnd& end) {
        ended.status = end.status;
    }
    fflush(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close_memory_stream(out, output);
    ended.out = output.bytes;
    rewind(err_file);
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, err_file)) > 0;) {
        ended.err.append(chunk, n);
    }
    fclose(err_file);
    return ended;
}

// The pixels of a PNG that the layer wrote, as a raw PPM, by the tests' own
// decoder (tests/png_decode.h).
std::string decoded(const std::string& png)
{
    char name[] = "/tmp/gould2ppm-png-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) {
        return "cannot make a temporary file";
    }
    const bool written = write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
    close(fd);
    const std::string pixels = written ? decode_png(name) : "cannot write a temporary file";
    unlink(name);
    return pixels;
}

void init_layer(std::vector<std::string> args = {})
{
    static std::vector<std::string> words;
    static std::vector<char*> argv;
    words = {"gould2ppm"};
    words.insert(words.end(), args.begin(), args.end());
    argv.clear();
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    static Options options;
    tav_set_program(program_name);
    read_options(&argc, argv.data(), &options);
    tav_init(options.image);
}

struct MaxvalCase {
    const char* name;
    uint32_t maxval;
    bool plain;
    std::vector<Pixel> row;
    std::string out; // after the header
    int status;
    std::string err;
};

TEST(PpmWriter, HonoursMaxval)
{
    const std::vector<Pixel> wide = {{0x1234, 0xABCD, 1}, {65535, 0, 256}};
    const std::vector<Pixel> narrow = {{0, 7, 15}, {15, 15, 15}};
    const std::vector<Pixel> four = {{1, 2, 3}, {4, 5, 6}, {7, 8, 999}, {1000, 0, 0}};
    const std::string bad_maxval_65536 = "gould2ppm: PPM maxval 65536 is outside 1 to 65535\n";
    const MaxvalCase cases[] = {
        {"one_byte_up_to_255", 255, false, narrow, std::string("\x00\x07\x0F\x0F\x0F\x0F", 6), 0, ""},
        {"one_byte_below_255", 15, false, narrow, std::string("\x00\x07\x0F\x0F\x0F\x0F", 6), 0, ""},
        {"two_bytes_most_significant_first", 65535, false, wide,
         std::string("\x12\x34\xAB\xCD\x00\x01\xFF\xFF\x00\x00\x01\x00", 12), 0, ""},
        {"two_bytes_from_256", 256, false, {{256, 255, 0}}, std::string("\x01\x00\x00\xFF\x00\x00", 6), 0,
         ""},
        // Samples of up to five digits: three pixels a line keep it under 70.
        {"plain_wide_samples", 1000, true, four, "1 2 3 4 5 6 7 8 999\n1000 0 0\n", 0, ""},
        {"maxval_0_refused", 0, false, narrow, "", 1,
         "gould2ppm: PPM maxval 0 is outside 1 to 65535\n"},
        {"maxval_65536_refused", 65536, false, narrow, "", 1, bad_maxval_65536},
        {"maxval_65536_refused_plain", 65536, true, narrow, "", 1, bad_maxval_65536},
    };
    for (const MaxvalCase& c : cases) {
        const uint32_t cols = static_cast<uint32_t>(c.row.size());
        const Ended ended = run_in_process([&](FILE* out) {
            init_layer();
            tav_write_ppm_header(out, cols, 1, c.maxval, c.plain ? 1 : 0);
            tav_write_ppm_row(out, c.row.data(), cols, c.maxval, c.plain ? 1 : 0);
            tav_close(out);
        });
        const std::string header = std::string(c.plain ? "P3" : "P6") + "\n" + std::to_string(cols) +
                                   " 1\n" + std::to_string(c.maxval) + "\n";
        EXPECT_EQ(ended.out, c.status == 0 ? header + c.out : "") << c.name;
        EXPECT_EQ(ended.err, c.err) << c.name;
        EXPECT_EQ(ended.status, c.status) << c.name;
    }
}

// A table of colors emptied by forgetting what it holds is empty: every
// slot, however the colors' places ran into each other, and the indexes
// start again from 0.  Runs of neighbours and of multiples of the table's
// size collide in its slots; a look at random colors fills it.
TEST(ColorTable, ForgettingEmptiesEverySlot)
{
    std::vector<std::vector<uint32_t>> cases(3);
    for (uint32_t k = 0; k < 256; ++k) {
        cases[0].push_back(k);
        cases[1].push_back(k << 22);
    }
    uint32_t x = 12345;
    for (int k = 0; k < 300; ++k) {
        x = x * 1103515245u + 12345u;
        cases[2].push_back(x >> 8);
    }
    static TavColorTable table;
    tav_colors_clear(&table);
    for (size_t c = 0; c < cases.size(); ++c) {
        for (const uint32_t color : cases[c]) {
            tav_colors_add(&table, color);
        }
        ASSERT_EQ(table.count, std::min<size_t>(256, cases[c].size())) << c;
        tav_colors_forget(&table);
        EXPECT_EQ(table.count, 0u) << c;
        for (const uint32_t slot : table.slot) {
            ASSERT_EQ(slot, tav_no_color) << c;
        }
        EXPECT_EQ(tav_colors_add(&table, cases[c].back()), 0) << c;
        EXPECT_EQ(tav_colors_find(&table, cases[c].front()), -1) << c;
        tav_colors_forget(&table);
    }
}

// PNG holds 8 or 16 bits a sample: maxval 255 and 65535 as they are, every
// other maxval scaled to the full range of the depth, to the nearest.
// Rows declared gray must be gray, within the levels declared, and rows of
// an image whose colors were declared hold those alone (a sample above 255
// too, whose bits would make another color of the palette): anything else
// is the caller's mistake, reported rather than written as another image.
TEST(PngWriter, RowsMustBeWhatWasDeclared)
{
    unsigned char black_white[256] = {};
    black_white[0] = black_white[255] = 1;
    const uint32_t colors[] = {0x000000, 0x10FF20, 0xFFFFFF};
    const std::string not_gray = "gould2ppm: png row is not the gray that was declared\n";
    const std::string not_declared = "gould2ppm: png row holds a color that was not declared\n";
    struct DeclaredCase {
        const char* name;
        bool colors;                 // else gray
        const unsigned char* levels; // gray's
        std::vector<Pixel> row;
        int status;
    };
    const DeclaredCase cases[] = {
        {"gray", false, nullptr, {{7, 7, 7}, {200, 200, 200}}, 0},
        {"samples_differ", false, nullptr, {{7, 7, 7}, {200, 201, 200}}, 1},
        {"black_and_white", false, black_white, {{0, 0, 0}, {255, 255, 255}}, 0},
        {"outside_the_levels", false, black_white, {{0, 0, 0}, {254, 254, 254}}, 1},
        {"colors_declared", true, nullptr, {{0x10, 0xFF, 0x20}, {255, 255, 255}, {0, 0, 0}}, 0},
        {"another_color", true, nullptr, {{0x10, 0xFF, 0x20}, {255, 255, 254}, {0, 0, 0}}, 1},
        {"a sample above 255, as another color would be", true, nullptr,
         {{0x10, 0xFE, 0x120}, {0, 0, 0}, {0, 0, 0}}, 1},
    };
    for (const DeclaredCase& c : cases) {
        const uint32_t cols = static_cast<uint32_t>(c.row.size());
        const Ended ended = run_in_process([&](FILE* out) {
            init_layer({"--format", "png"});
            if (c.colors) {
                tav_declare_colors(colors, 3);
            } else {
                tav_declare_gray(c.levels);
            }
            tav_write_ppm_header(out, cols, 1, 255, 0);
            tav_write_ppm_row(out, c.row.data(), cols, 255, 0);
            tav_close(out);
        });
        EXPECT_EQ(ended.status, c.status) << c.name;
        EXPECT_EQ(ended.err, c.status == 0 ? "" : c.colors ? not_declared : not_gray) << c.name;
    }
}

// The same for the packed depths, wherever the odd pixel stands: in a
// whole byte of the packed row or in its last, partial one.
TEST(PngWriter, PackedGrayRowsMustHoldTheirLevels)
{
    struct Depth {
        unsigned bits;
        uint32_t step;    // the levels are its multiples
        uint32_t outside; // a value that is none
    };
    const Depth depths[] = {{1, 255, 254}, {2, 85, 86}, {4, 17, 18}};
    for (const Depth& depth : depths) {
        unsigned char levels[256] = {};
        for (uint32_t v = 0; v <= 255; v += depth.step) {
            levels[v] = 1;
        }
        for (const uint32_t cols : {16u, 13u}) {
            for (const uint32_t odd : {0xFFFFFFFFu, 3u, cols - 1}) {
                for (const bool differ : {false, true}) {
                    std::vector<Pixel> row;
                    for (uint32_t col = 0; col < cols; ++col) {
                        const uint32_t v = col * depth.step % 256 / depth.step * depth.step;
                        row.push_back({v, v, v});
                    }
                    if (odd < cols) {
                        row[odd] = differ ? Pixel{0, depth.step, 0} : Pixel{depth.outside, depth.outside, depth.outside};
                    }
                    const Ended ended = run_in_process([&](FILE* out) {
                        init_layer({"--format", "png"});
                        tav_declare_gray(levels);
                        tav_write_ppm_header(out, cols, 1, 255, 0);
                        tav_write_ppm_row(out, row.data(), cols, 255, 0);
                        tav_close(out);
                    });
                    const int status = odd < cols ? 1 : 0;
                    std::ostringstream said;
                    said << depth.bits << " bits, " << cols << " columns, odd " << odd
                         << (differ ? ", samples differ" : ", outside the levels");
                    EXPECT_EQ(ended.status, status) << said.str();
                    if (status == 0) {
                        // The row's levels, packed at the declared depth.
                        ASSERT_GT(ended.out.size(), 25u) << said.str();
                        EXPECT_EQ(static_cast<unsigned char>(ended.out[24]), depth.bits) << said.str();
                        EXPECT_EQ(ended.out[25], 0) << said.str();
                        std::string ppm = "P6\n" + std::to_string(cols) + " 1\n255\n";
                        for (const Pixel& pixel : row) {
                            ppm += std::string(3, static_cast<char>(pixel.r));
                        }
                        EXPECT_EQ(decoded(ended.out), ppm) << said.str();
                    }
                }
            }
        }
    }
}

TEST(PngWriter, ScalesEveryMaxvalToTheFullRange)
{
    struct PngCase {
        const char* name;
        uint32_t maxval;
        std::vector<Pixel> row;
        uint32_t depth_max; // 255 or 65535
        std::vector<uint32_t> samples;
    };
    const PngCase cases[] = {
        {"maxval_65535_as_it_is", 65535, {{0x1234, 0xABCD, 1}, {65535, 0, 256}}, 65535,
         {0x1234, 0xABCD, 1, 65535, 0, 256}},
        {"maxval_255_as_it_is", 255, {{0, 7, 255}, {128, 1, 254}}, 255, {0, 7, 255, 128, 1, 254}},
        {"maxval_1000_to_16_bits", 1000, {{0, 1, 500}, {999, 1000, 333}}, 65535,
         {0, 66, 32768, 65469, 65535, 21823}},
        {"maxval_100_to_8_bits", 100, {{0, 1, 50}, {99, 100, 33}}, 255, {0, 3, 128, 252, 255, 84}},
        {"maxval_1_to_8_bits", 1, {{0, 1, 1}, {1, 0, 0}}, 255, {0, 255, 255, 255, 0, 0}},
    };
    for (const PngCase& c : cases) {
        const uint32_t cols = static_cast<uint32_t>(c.row.size());
        const Ended ended = run_in_process([&](FILE* out) {
            init_layer({"--format", "png"});
            tav_write_ppm_header(out, cols, 2, c.maxval, 0);
            tav_write_ppm_row(out, c.row.data(), cols, c.maxval, 0);
            tav_write_ppm_row(out, c.row.data(), cols, c.maxval, 0);
            tav_close(out);
        });
        EXPECT_EQ(ended.err, "") << c.name;
        EXPECT_EQ(ended.status, 0) << c.name;
        std::string samples;
        for (const uint32_t sample : c.samples) {
            if (c.depth_max == 65535) {
                samples += static_cast<char>(sample >> 8);
            }
            samples += static_cast<char>(sample & 0xFF);
        }
        const std::string expected = "P6\n" + std::to_string(cols) + " 2\n" + std::to_string(c.depth_max) +
                                     "\n" + samples + samples;
        EXPECT_EQ(decoded(ended.out), expected) << c.name;
    }
}

// An input stream that delivers `good` bytes of `data`, then fails with EIO.
struct FailingInput {
    std::string data;
    size_t good;
    size_t at;
    bool closed;
};

int failing_close(void* cookie)
{
    static_cast<FailingInput*>(cookie)->closed = true;
    return 0;
}

ssize_t failing_read(void* cookie, char* buf, size_t size)
{
    FailingInput* in = static_cast<FailingInput*>(cookie);
    if (in->at >= in->good) {
        errno = EIO;
        return -1;
    }
    const size_t n = std::min(size, in->good - in->at);
    memcpy(buf, in->data.data() + in->at, n);
    in->at += n;
    return static_cast<ssize_t>(n);
}

struct ReadErrorCase {
    const char* name;
    std::string file;
    size_t good; // bytes read before the error
    std::string out;
    std::string err;
};

TEST(Reader, ReportsTheReasonOfAReadError)
{
    GouldFields two_blocks = gould_fields(24, 6, 2);
    two_blocks.header_blocks = 2;
    const std::string twelve = "abcdefghijkl";
    const ReadErrorCase cases[] = {
        {"in_the_first_header_block", gould_file(gould_fields(24, 6, 2), twelve), 300, "",
         "gould2ppm: cannot read gould header: Input/output error\n"},
        {"in_a_further_header_block", gould_file(two_blocks, twelve), 600, "",
         "gould2ppm: cannot read gould header(2nd): Input/output error\n"},
        // The whole image still comes out, zeros for what was not read.
        {"in_the_pixel_data", gould_file(gould_fields(24, 6, 2), twelve), 512 + 7,
         "P6\n2 2\n255\nabcdefg" + std::string(5, '\0'),
         "gould2ppm: gould pixel data ends early in row 2 of 2: Input/output error\n"},
    };
    for (const ReadErrorCase& c : cases) {
        FailingInput input{c.file, c.good, 0, false};
        const cookie_io_functions_t io = {failing_read, nullptr, nullptr, failing_close};
        FILE* in = fopencookie(&input, "rb", io);
        const Ended ended = run_in_process([&](FILE* out) {
            char name[] = "gould2ppm";
            char* argv[] = {name, nullptr};
            run_gould2ppm(1, argv, in, out);
        });
        EXPECT_EQ(ended.out, c.out) << c.name;
        EXPECT_EQ(ended.err, c.err) << c.name;
        EXPECT_EQ(ended.status, 1) << c.name;
        if (!input.closed) {
            fclose(in);
        }
    }
}

} // namespace

namespace {

// The reader's row operation against its defined one: every row read with
// read_gould_row must be the row of cols read_gould_pixel calls, and leave
// the reader where they leave it, for every color type, at the edges of
// the reader's 128 KiB buffer, with and without a first look, and where
// the pixel data ends early.
struct RowCase {
    const char* name;
    uint32_t bits_per_pixel;
    uint32_t fallback_color_type;
    uint32_t cols;
    uint32_t rows;
    int64_t missing; // bytes of pixel data that the file lacks
    bool first_look;
};

// A Gould file of the case: its header with the 32-bit sizes, then the
// image's pixel data less what the case says is missing.
std::string row_case_file(const RowCase& c)
{
    GouldFields fields;
    fields.bits_per_pixel = c.bits_per_pixel;
    fields.fallback_color_type = c.fallback_color_type;
    fields.line_count_32 = c.rows;
    fields.bytes_per_line_32 = static_cast<uint32_t>(uint64_t{c.cols} * c.bits_per_pixel / 8);
    const uint32_t type = c.bits_per_pixel / 8 != 0 ? c.bits_per_pixel / 8 : c.fallback_color_type;
    const size_t size = type < gould_color_rgb ? type : 3;
    const int64_t whole = static_cast<int64_t>(uint64_t{c.cols} * c.rows * size);
    std::string pixels(static_cast<size_t>(std::max<int64_t>(whole - c.missing, 0)), '\0');
    uint32_t state = 2463534242u;
    for (char& byte : pixels) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state >> 24);
    }
    return gould_file(fields, pixels);
}

struct RowsRead {
    std::vector<uint32_t> samples; // every row's (a byte's value each, read as bytes)
    Ended ended;
};

// Reads the case's image, each row by the row operation where by_row says
// so and by read_gould_pixel elsewhere: a row by pixels after one by the
// row operation finds the reader where the row left it.
// How a row is read: by read_gould_pixel, read_gould_row, or (for one or
// three bytes a pixel) read_gould_row_bytes.
enum class ReadBy { pixels, row, bytes };

RowsRead read_rows(const RowCase& c, const std::function<ReadBy(uint32_t)>& by)
{
    RowsRead read;
    const std::string file = row_case_file(c);
    FILE* in = tmpfile();
    fwrite(file.data(), 1, file.size(), in);
    rewind(in);
    init_layer();
    read.ended = run_in_process([&](FILE*) {
        const GouldHeader header = read_gould_header(in);
        const uint32_t type = color_type(header);
        GouldReader reader;
        gould_start_pixels(&reader, in, header);
        unsigned char levels[256];
        if (c.first_look) {
            EXPECT_TRUE(gould_gray_levels(&reader, header, levels)) << c.name;
        }
        std::vector<Pixel> row(header.cols);
        std::vector<unsigned char> bytes(size_t{header.cols} * 3);
        for (uint32_t r = 0; r < header.rows; ++r) {
            if (by(r) == ReadBy::bytes) {
                // A gray pixel's byte stands for its three samples.
                const size_t size = gould_pixel_size(type);
                read_gould_row_bytes(&reader, type, bytes.data(), header.cols);
                for (uint32_t col = 0; col < header.cols; ++col) {
                    for (size_t k = 0; k < 3; ++k) {
                        read.samples.push_back(bytes[col * size + (size == 3 ? k : 0)]);
                    }
                }
                continue;
            }
            if (by(r) == ReadBy::row) {
                read_gould_row(&reader, type, row.data(), header.cols);
            } else {
                for (Pixel& pixel : row) {
                    pixel = read_gould_pixel(&reader, type);
                }
            }
            for (const Pixel& pixel : row) {
                read.samples.insert(read.samples.end(), {pixel.r, pixel.g, pixel.b});
            }
        }
        check_gould_pixel_data_end(reader);
    });
    fclose(in);
    return read;
}

TEST(Reader, RowIsItsPixelsOneByOne)
{
    const uint32_t buffer = 128 * 1024;
    const RowCase cases[] = {
        {"gray", 8, 0, 37, 5, 0, false},
        {"gray_first_look", 8, 0, 37, 5, 0, true},
        {"gray_from_fallback", 1, 1, 8 * 9, 3, 0, false},
        {"two_bytes", 16, 0, 29, 4, 0, false},
        {"rgb", 24, 0, 23, 6, 0, false},
        {"four_bytes_read_as_three", 32, 0, 21, 3, 0, false},
        {"fallback_with_its_top_bit", 4, 0x80000000u, 22, 3, 0, false},
        {"one_pixel_rows", 24, 0, 1, 40, 0, false},
        {"gray_rows_across_the_buffer", 8, 0, buffer - 1, 3, 0, false},
        {"gray_row_as_the_buffer", 8, 0, buffer, 2, 0, true},
        {"two_byte_pixels_across_the_buffer", 16, 0, buffer / 2 + 1, 3, 0, false},
        {"rgb_pixel_split_by_the_buffer", 24, 0, buffer / 3 + 1, 3, 0, false},
        {"rgb_rows_of_a_buffer_and_one", 24, 0, buffer / 3, 4, 0, false},
        {"gray_ends_early_mid_row", 8, 0, 37, 5, 40, false},
        {"gray_ends_early_with_a_first_look", 8, 0, 37, 5, 40, true},
        {"two_bytes_end_inside_a_pixel", 16, 0, 29, 4, 3, false},
        {"rgb_ends_inside_a_pixel", 24, 0, 23, 6, 5, false},
        {"rgb_ends_at_the_buffer_edge", 24, 0, buffer / 3 + 1, 3, 3 * (buffer / 3 + 1) * 3 - buffer, false},
        {"rgb_ends_a_byte_past_the_buffer", 24, 0, buffer / 3 + 1, 3,
         3 * (buffer / 3 + 1) * 3 - buffer - 1, false},
        {"gray_has_no_pixel_data", 8, 0, 37, 5, 37 * 5, false},
        {"no_color_type", 4, 0, 6, 2, 0, false},
        {"no_columns", 24, 0, 0, 3, 0, false},
    };
    for (const RowCase& c : cases) {
        const RowsRead pixels = read_rows(c, [](uint32_t) { return ReadBy::pixels; });
        const RowsRead rows = read_rows(c, [](uint32_t) { return ReadBy::row; });
        const RowsRead mixed = read_rows(c, [](uint32_t r) { return r % 2 == 0 ? ReadBy::row : ReadBy::pixels; });
        std::vector<const RowsRead*> others = {&rows, &mixed};
        // One or three bytes a pixel: the same rows as bytes, alone and
        // mixed with the others.
        const uint32_t type = c.bits_per_pixel / 8 != 0 ? c.bits_per_pixel / 8 : c.fallback_color_type;
        const bool as_bytes = type == gould_color_gray || type >= gould_color_rgb;
        const RowsRead bytes = read_rows(c, [as_bytes](uint32_t) { return as_bytes ? ReadBy::bytes : ReadBy::pixels; });
        const RowsRead bytes_mixed = read_rows(c, [as_bytes](uint32_t r) {
            return !as_bytes ? ReadBy::pixels : r % 3 == 0 ? ReadBy::bytes : r % 3 == 1 ? ReadBy::row : ReadBy::pixels;
        });
        others.push_back(&bytes);
        others.push_back(&bytes_mixed);
        for (const RowsRead* other : others) {
            EXPECT_TRUE(other->samples == pixels.samples) << c.name;
            EXPECT_EQ(other->ended.err, pixels.ended.err) << c.name;
            EXPECT_EQ(other->ended.status, pixels.ended.status) << c.name;
        }
        EXPECT_EQ(pixels.ended.status, c.missing > 0 || (c.bits_per_pixel == 4 && c.fallback_color_type == 0) ? 1 : 0)
            << c.name << ": " << pixels.ended.err;
    }
}

} // namespace

namespace {

// The writers' rows taken 16 pixels at a time (SSE2, where the build has
// it) against what each pixel alone says they must be: the image decoded
// back, and every odd pixel caught, wherever it stands in a block of 16 or
// in the rest of the row.  The portable build runs the same cases.
struct WrittenRows {
    Ended ended;
    std::string decoded;      // the PNG as a P6 when asked for, or the file as written
    std::string decoded_from; // the file as written
};

// Rows written as Pixels, or (as_samples) as gray samples of a byte each,
// the red of each pixel, where the output takes them.
WrittenRows write_rows(const char* format, const unsigned char* levels, const std::vector<std::vector<Pixel>>& rows,
                       bool decode, bool as_samples = false)
{
    WrittenRows written;
    const uint32_t cols = static_cast<uint32_t>(rows[0].size());
    written.ended = run_in_process([&](FILE* out) {
        init_layer({"--format", format});
        if (strcmp(format, "png") == 0) {
            tav_declare_gray(levels);
        }
        tav_write_ppm_header(out, cols, static_cast<uint32_t>(rows.size()), 255, 0);
        for (const std::vector<Pixel>& row : rows) {
            uint32_t one = 1;
            unsigned char* const space = as_samples ? tav_row_space(out, tav_row_gray, cols, &one) : nullptr;
            EXPECT_EQ(space != nullptr, as_samples && strcmp(format, "png") == 0);
            if (space != nullptr) {
                EXPECT_EQ(one, 1u);
                for (uint32_t i = 0; i < cols; ++i) {
                    space[i] = static_cast<unsigned char>(row[i].r);
                }
                tav_row_written(out);
            } else {
                tav_write_ppm_row(out, row.data(), cols, 255, 0);
            }
        }
        tav_close(out);
    });
    written.decoded_from = written.ended.out;
    if (strcmp(format, "ppm") == 0 || written.ended.status != 0 || !decode) {
        written.decoded = written.ended.out;
        return written;
    }
    written.decoded = decoded(written.ended.out);
    return written;
}

TEST(PngWriter, RowsOfSixteenAtATimeAreThePixelsOneByOne)
{
    unsigned char black_white[256] = {};
    black_white[0] = black_white[255] = 1;
    struct Kind {
        const char* name;
        const char* format;
        const unsigned char* levels; // for PNG: gray of these levels; nullptr: 8-bit gray
        bool gray;
    };
    const Kind kinds[] = {
        {"1-bit gray", "png", black_white, true},
        {"8-bit gray", "png", nullptr, true},
        {"ppm", "ppm", nullptr, false},
    };
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (const Kind& kind : kinds) {
        for (const uint32_t cols : {1u, 15u, 16u, 17u, 33u, 47u, 48u, 49u, 100u}) {
            // Three rows of the kind's values, and what they must come out as.
            std::vector<std::vector<Pixel>> rows(3);
            std::string samples;
            for (std::vector<Pixel>& row : rows) {
                for (uint32_t col = 0; col < cols; ++col) {
                    const uint32_t v = kind.levels != nullptr ? (next() & 1) * 255 : next() & 0xFF;
                    row.push_back(kind.gray ? Pixel{v, v, v} : Pixel{v, next() & 0xFF, next() & 0xFF});
                    samples += {static_cast<char>(row.back().r), static_cast<char>(row.back().g),
                                static_cast<char>(row.back().b)};
                }
            }
            const std::string expected = "P6\n" + std::to_string(cols) + " 3\n255\n" + samples;
            const WrittenRows good = write_rows(kind.format, kind.levels, rows, true);
            EXPECT_EQ(good.ended.err, "") << kind.name << ", " << cols;
            EXPECT_TRUE(same_image(good.decoded, expected)) << kind.name << ", " << cols;
            if (kind.gray && strcmp(kind.format, "png") == 0) {
                // The same rows as gray samples: the same file.
                const WrittenRows as_samples = write_rows(kind.format, kind.levels, rows, false, true);
                EXPECT_EQ(as_samples.ended.err, "") << kind.name << ", " << cols << ", as samples";
                EXPECT_TRUE(same_image(as_samples.ended.out, good.decoded_from))
                    << kind.name << ", " << cols << ", as samples";
            }

            // One odd pixel in the middle row, at every column.
            for (uint32_t odd = 0; odd < cols; ++odd) {
                const uint32_t v = rows[1][odd].r;
                struct Odd {
                    const char* name;
                    Pixel pixel;
                    bool caught;     // a report for gray PNG
                    uint32_t stands; // else the sample written for each of its three
                };
                const Odd odds[] = {
                    {"green", {v, v ^ 0xFF, v}, true, 0},
                    {"blue", {v, v, v ^ 0xFF}, true, 0},
                    {"above 255", {v | 0x100, v | 0x100, v | 0x100}, kind.levels != nullptr, v},
                    {"top bit", {v | 0x80000000u, v | 0x80000000u, v | 0x80000000u}, kind.levels != nullptr, v},
                    {"not a level", {128, 128, 128}, kind.levels != nullptr, 128},
                };
                for (const Odd& o : odds) {
                    std::vector<std::vector<Pixel>> odd_rows = rows;
                    odd_rows[1][odd] = o.pixel;
                    const WrittenRows written = write_rows(kind.format, kind.levels, odd_rows, false);
                    const std::string where = std::string(kind.name) + ", " + std::to_string(cols) + " columns, " +
                                              o.name + " at " + std::to_string(odd);
                    if (kind.gray && o.caught) {
                        EXPECT_EQ(written.ended.err, "gould2ppm: png row is not the gray that was declared\n")
                            << where;
                        // As a gray sample, an odd red is caught the same.
                        if (o.pixel.r != v && o.pixel.r <= 255) {
                            const WrittenRows as_samples = write_rows(kind.format, kind.levels, odd_rows, false, true);
                            EXPECT_EQ(as_samples.ended.err, written.ended.err) << where << ", as samples";
                        }
                        continue;
                    }
                    if (kind.gray && o.pixel.g != o.pixel.r) {
                        continue; // RGB rows take any samples; gray ones were caught above
                    }
                    // The same file as the row with the pixel it stands for.
                    std::vector<std::vector<Pixel>> plain_rows = rows;
                    plain_rows[1][odd] = kind.gray ? Pixel{o.stands, o.stands, o.stands}
                                                   : Pixel{o.pixel.r & 0xFF, o.pixel.g & 0xFF, o.pixel.b & 0xFF};
                    const WrittenRows plain = write_rows(kind.format, kind.levels, plain_rows, false);
                    EXPECT_EQ(written.ended.err, "") << where;
                    EXPECT_TRUE(same_image(written.ended.out, plain.ended.out)) << where;
                }
            }
        }
    }
}

} // namespace

namespace {

// How write_as gives the rows.
enum RowsWay {
    rows_as_pixels, // each row as Pixels
    rows_in_room,   // as bytes into tav_row_space, as many as it takes
    rows_held,      // through tav_write_rows from where they stand, 1 to 3 at a time,
                    // now and then into tav_row_space
};

// An image written as the conversion writes it, its rows as bytes the
// way given; where the layer takes no bytes, each row as Pixels.
std::string write_as(const char* format, TavRowForm form, uint32_t cols, uint32_t rows, const std::string& bytes,
                     RowsWay way)
{
    const bool as_pixels = way == rows_as_pixels;
    const size_t pixel = form == tav_row_rgb ? 3 : 1;
    const Ended ended = run_in_process([&](FILE* out) {
        init_layer({"--format", format});
        if (form == tav_row_gray && strcmp(format, "png") == 0) {
            tav_declare_gray(nullptr);
        }
        tav_write_ppm_header(out, cols, rows, 255, 0);
        for (uint32_t r = 0; r < rows;) {
            if (way == rows_held && r % 7 != 3) {
                const uint32_t held = std::min(rows - r, 1 + r % 3);
                if (tav_write_rows(out, form, reinterpret_cast<const unsigned char*>(bytes.data()) +
                                                  size_t{r} * cols * pixel,
                                   cols, held)) {
                    r += held;
                    continue;
                }
            }
            uint32_t n = rows - r;
            unsigned char* const space = as_pixels ? nullptr : tav_row_space(out, form, cols, &n);
            if (space != nullptr) {
                memcpy(space, bytes.data() + size_t{r} * cols * pixel, size_t{n} * cols * pixel);
                tav_row_written(out);
                r += n;
                continue;
            }
            std::vector<Pixel> row;
            for (uint32_t c = 0; c < cols; ++c) {
                const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) +
                                         (size_t{r} * cols + c) * pixel;
                row.push_back(pixel == 3 ? Pixel{p[0], p[1], p[2]} : Pixel{p[0], p[0], p[0]});
            }
            tav_write_ppm_row(out, row.data(), cols, 255, 0);
            ++r;
        }
        tav_close(out);
    });
    EXPECT_EQ(ended.err, "");
    return ended.out;
}

} // namespace

// Rows given as bytes, many narrow ones at a time, or taken from where
// they stand, are the same file as their Pixels one row at a time: RGB and
// gray, into PPM and PNG, at every width that changes how they go (a few
// bytes, too few for a filter; narrow; wide), and across the PNG writer's
// stage of 32 KiB.
TEST(RowSpace, RowsAsBytesAreTheirPixels)
{
    struct Form {
        const char* format;
        TavRowForm form;
    };
    const Form forms[] = {{"ppm", tav_row_rgb}, {"ppm", tav_row_gray}, {"png", tav_row_rgb}, {"png", tav_row_gray}};
    uint32_t state = 777;
    for (const Form& f : forms) {
        for (const uint32_t cols : {1u, 2u, 4u, 5u, 13u, 63u, 64u, 100u}) {
            for (const uint32_t rows : {1u, 3u, 12000u}) {
                std::string bytes(size_t{cols} * rows * (f.form == tav_row_rgb ? 3 : 1), '\0');
                for (size_t i = 0; i < bytes.size(); ++i) {
                    state = state * 1103515245u + 12345u;
                    // Runs and noise, so that the writer changes how it codes.
                    bytes[i] = static_cast<char>((i / 997) % 2 == 0 ? (state >> 16) & 0xFF : 0x40);
                }
                const std::string expected = write_as(f.format, f.form, cols, rows, bytes, rows_as_pixels);
                for (const RowsWay way : {rows_in_room, rows_held}) {
                    EXPECT_TRUE(same_image(write_as(f.format, f.form, cols, rows, bytes, way), expected))
                        << f.format << ", " << (f.form == tav_row_rgb ? "rgb" : "gray") << ", " << cols << " x "
                        << rows << (way == rows_held ? ", held" : "");
                }
            }
        }
    }
}
