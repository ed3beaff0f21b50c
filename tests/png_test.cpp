// PNG output: -o NAME.png, or --format png.  Every PNG is decoded by the
// tests' own decoder and checked by pngcheck, and its pixels must be those
// of the program's PPM output for the same file.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/png_decode.h"
#include "tests/process.h"

namespace {


// A smooth image with a little noise, of the kind that the Average and
// Paeth filters suit best, so that rows of every filter type are decoded.
std::string gradient(uint32_t cols, uint32_t rows)
{
    const std::string noise = varied_bytes(size_t{cols} * rows * 3, 14);
    std::string bytes;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < cols; ++x) {
            const size_t at = (size_t{y} * cols + x) * 3;
            bytes += static_cast<char>(x * 3 + y * 2 + (noise[at] & 3));
            bytes += static_cast<char>(x + y * 5 + (noise[at + 1] & 3));
            bytes += static_cast<char>((x * y) / 8 + (noise[at + 2] & 1));
        }
    }
    return bytes;
}

GouldFields fields(uint32_t bits, uint32_t bytes_per_line, uint32_t rows, uint32_t fallback = 0)
{
    GouldFields f = gould_fields(bits, bytes_per_line, rows);
    f.fallback_color_type = fallback;
    return f;
}

// The PPM that the program writes for `input`, natively or under wine.
std::string ppm_of(const std::string& input)
{
    return run_program({input}).out;
}

struct ImageCase {
    const char* name;
    std::string input; // a Gould file
    int color = 2;     // the PNG's color type: 2 RGB, 0 gray, 3 a palette
    int depth = 8;     // and its bits a sample
};

// Gray bytes from `levels`, in an order that never repeats in a short
// stretch, so that packed rows cross byte edges with every pattern.
std::string gray_of(const std::vector<unsigned char>& levels, size_t count, uint32_t seed)
{
    const std::string noise = varied_bytes(count, seed);
    std::string bytes;
    for (const char n : noise) {
        bytes += static_cast<char>(levels[static_cast<unsigned char>(n) % levels.size()]);
    }
    return bytes;
}

// A smooth gray image with a little noise, for every filter type.
std::string gray_gradient(uint32_t cols, uint32_t rows)
{
    const std::string noise = varied_bytes(size_t{cols} * rows, 15);
    std::string bytes;
    for (uint32_t y = 0; y < rows; ++y) {
        for (uint32_t x = 0; x < cols; ++x) {
            bytes += static_cast<char>(x * 3 + y * 2 + (noise[size_t{y} * cols + x] & 3));
        }
    }
    return bytes;
}

std::string ramp()
{
    std::string bytes;
    for (int y = 0; y < 4; ++y) {
        for (int v = 0; v < 256; ++v) {
            bytes += static_cast<char>(v);
        }
    }
    return bytes;
}

std::vector<ImageCase> gray_cases()
{
    const std::vector<unsigned char> black_white = {0, 255};
    const std::vector<unsigned char> four_levels = {0, 85, 170, 255};
    std::vector<unsigned char> sixteen;
    for (int v = 0; v <= 255; v += 17) {
        sixteen.push_back(static_cast<unsigned char>(v));
    }
    std::string almost = gray_of(black_white, 53 * 9, 21);
    almost[almost.size() - 2] = '\x80'; // one sample of the last row
    // Levels that only the second of the first look's buffers finds, and
    // the third: all of it is looked at.
    std::string late = gray_of(black_white, 1000 * 400, 28);
    late[300 * 1000 + 7] = '\x55';
    late[399 * 1000] = '\x11';
    return {
        {"gray_ramp", gould_file(fields(8, 256, 4), ramp()), 0, 8},
        {"gray_one_row", gould_file(fields(8, 301, 1), varied_bytes(301, 22)), 0, 8},
        {"gray_one_column", gould_file(fields(8, 1, 77), varied_bytes(77, 23)), 0, 8},
        // Narrow rows, which go many at a time: across the writer's stage
        // of 32 KiB and the run's 4 KiB of rows; too short for a filter,
        // and long enough for one.
        {"gray_tall_column", gould_file(fields(8, 1, 70001), varied_bytes(70001, 29)), 0, 8},
        {"gray_tall_and_narrow", gould_file(fields(8, 21, 5003), varied_bytes(21 * 5003, 30)), 0, 8},
        {"one_bit_tall_and_narrow", gould_file(fields(8, 3, 20011), gray_of(black_white, 3 * 20011, 31)), 0, 1},
        {"gray_every_filter", gould_file(fields(8, 80, 60), gray_gradient(80, 60)), 0, 8},
        {"one_bit_odd_width", gould_file(fields(8, 53, 9), gray_of(black_white, 53 * 9, 24)), 0, 1},
        {"one_bit_one_column", gould_file(fields(8, 1, 5), gray_of(black_white, 5, 25)), 0, 1},
        {"two_bits_odd_width", gould_file(fields(8, 31, 7), gray_of(four_levels, 31 * 7, 26)), 0, 2},
        {"four_bits_odd_width", gould_file(fields(8, 29, 6), gray_of(sixteen, 29 * 6, 27)), 0, 4},
        {"black_and_white_but_one_sample", gould_file(fields(8, 53, 9), almost), 0, 8},
        {"levels_that_start_late", gould_file(fields(8, 1000, 400), late), 0, 4},
    };
}

// RGB pixels of `count` colors, in an order that never repeats in a short
// stretch; colors that differ in one sample alone, and in every sample.
std::string colors_of(unsigned count, size_t pixels, uint32_t seed)
{
    const std::string noise = varied_bytes(pixels * 2, seed);
    std::string bytes;
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned high = static_cast<unsigned char>(noise[2 * i]);
        const unsigned low = static_cast<unsigned char>(noise[2 * i + 1]);
        const unsigned c = (high << 8 | low) % count;
        bytes += static_cast<char>(c % 7 * 37);
        bytes += static_cast<char>(c / 7 % 7 * 41);
        bytes += static_cast<char>(c / 49 * 13 + 1);
    }
    return bytes;
}

// A first look at a color image of a file finds its colors: 16 or fewer
// make a palette of the fewest bits, packed, wherever a row ends in its
// last byte; up to 256 a palette of 8 bits where the image is large
// enough; a 257th color keeps RGB.  Pixels of two bytes are colors too.
std::vector<ImageCase> palette_cases()
{
    std::vector<ImageCase> cases = {
        {"one_color", gould_file(fields(24, 3 * 13, 5), colors_of(1, 13 * 5, 40)), 3, 1},
        {"two_colors_odd_width", gould_file(fields(24, 3 * 53, 9), colors_of(2, 53 * 9, 41)), 3, 1},
        {"three_colors", gould_file(fields(24, 3 * 31, 7), colors_of(3, 31 * 7, 42)), 3, 2},
        {"four_colors", gould_file(fields(24, 3 * 30, 7), colors_of(4, 30 * 7, 43)), 3, 2},
        {"five_colors", gould_file(fields(24, 3 * 29, 6), colors_of(5, 29 * 6, 44)), 3, 4},
        {"sixteen_colors", gould_file(fields(24, 3 * 27, 40), colors_of(16, 27 * 40, 45)), 3, 4},
        {"seventeen_colors_small", gould_file(fields(24, 3 * 64, 64), colors_of(17, 64 * 64, 46)), 2, 8},
        {"seventeen_colors", gould_file(fields(24, 3 * 1000, 1000), colors_of(17, 1000 * 1000, 47)), 3, 8},
        {"256_colors", gould_file(fields(24, 3 * 1001, 1000), colors_of(256, 1001 * 1000, 48)), 3, 8},
        {"257_colors", gould_file(fields(24, 3 * 1000, 1000), colors_of(257, 1000 * 1000, 49)), 2, 8},
        {"two_byte_pixels_of_three_colors", gould_file(fields(16, 2 * 21, 5), gray_of({0, 7, 200}, 2 * 21 * 5, 50)),
         3, 4},
    };
    // Colors that are all grays are written as gray, of the fewest bits:
    // black and white; 200 levels, in an image too small for a palette.
    const auto as_rgb = [](const std::string& gray) {
        std::string rgb;
        for (const char sample : gray) {
            rgb.append(3, sample);
        }
        return rgb;
    };
    const std::vector<unsigned char> black_white = {0, 255};
    std::vector<unsigned char> two_hundred;
    for (unsigned v = 0; v < 200; ++v) {
        two_hundred.push_back(static_cast<unsigned char>(v + 28));
    }
    cases.push_back({"rgb_black_and_white", gould_file(fields(24, 3 * 53, 9), as_rgb(gray_of(black_white, 53 * 9, 55))), 0, 1});
    cases.push_back({"rgb_of_200_grays", gould_file(fields(24, 3 * 97, 41), as_rgb(gray_of(two_hundred, 97 * 41, 56))), 0, 8});
    // The 257th color in the last pixel: the whole image is looked at.
    std::string late = colors_of(256, 1000 * 1000, 51);
    late.replace(late.size() - 3, 3, "\x01\x02\x03");
    cases.push_back({"257th_color_last", gould_file(fields(24, 3 * 1000, 1000), late), 2, 8});
    return cases;
}

// The color type and bit depth that a PNG's header gives.
std::pair<int, int> png_kind(const std::string& png)
{
    return png.size() < 26 ? std::make_pair(-1, -1)
                           : std::make_pair(static_cast<int>(static_cast<unsigned char>(png[25])),
                                            static_cast<int>(static_cast<unsigned char>(png[24])));
}

// Noise, which deflate stores, around a grainy gradient, which it codes:
// each part longer than the writer's stage of 32 KiB, and the last longer
// than the 8 stages between its looks at coded rows, so that the stream
// changes from stored to coded and back.
std::string noise_grain_noise()
{
    std::string grain = gradient(300, 80);
    const std::string noise = varied_bytes(grain.size(), 14);
    for (size_t i = 0; i < grain.size(); ++i) {
        grain[i] = static_cast<char>(grain[i] + (noise[i] & 15));
    }
    return gould_file(fields(24, 900, 520), varied_bytes(900 * 80, 12) + grain + varied_bytes(900 * 360, 13));
}

// RGB rows of noise that repeat 5 rows apart, which zlib's matching codes
// far smaller than Huffman codes alone, then rows of eight values in no
// order, which the own coder codes a seventh smaller than zlib: the stream
// is handed to zlib, and back.
std::string repeats_then_eight_values()
{
    const std::string period = varied_bytes(1200 * 5, 60);
    std::string bytes;
    for (int k = 0; k < 80; ++k) {
        bytes += period;
    }
    std::string levels = varied_bytes(1200 * 1000, 61);
    for (char& c : levels) {
        c = static_cast<char>(c & 7);
    }
    return gould_file(fields(24, 1200, 5 * 80 + 1000), bytes + levels);
}

std::vector<ImageCase> image_cases()
{
    return {
        {"gray_8_bits", gould_file(fields(8, 37, 23), varied_bytes(37 * 23, 1)), 0, 8},
        {"two_bytes_16_bits", gould_file(fields(16, 74, 19), varied_bytes(74 * 19, 2))},
        {"rgb_24_bits", gould_file(fields(24, 111, 29), varied_bytes(111 * 29, 3))},
        {"rows_that_repeat_then_eight_values", repeats_then_eight_values()},
        {"color_type_4_of_32_bits", gould_file(fields(32, 120, 17), varied_bytes(90 * 17, 4))},
        {"one_bit_gray_fallback", gould_file(fields(1, 5, 21, 1), varied_bytes(40 * 21, 5)), 0, 8},
        {"one_bit_two_byte_fallback", gould_file(fields(1, 4, 13, 2), varied_bytes(64 * 13, 6))},
        {"one_bit_rgb_fallback", gould_file(fields(1, 3, 11, 7), varied_bytes(72 * 11, 7))},
        {"one_row", gould_file(fields(24, 150, 1), varied_bytes(150, 8))},
        {"one_column", gould_file(fields(24, 3, 61), varied_bytes(3 * 61, 9))},
        {"one_pixel", gould_file(fields(24, 3, 1), "\x01\x02\x03"), 3, 1},
        {"very_wide", gould_file(fields(24, 3 * 100000, 2), varied_bytes(3 * 100000 * 2, 10))},
        {"smooth_gradient", gould_file(fields(24, 3 * 80, 60), gradient(80, 60))},
        {"flat_then_noise", gould_file(fields(24, 900, 40),
                                       std::string(900 * 20, '\x80') + varied_bytes(900 * 20, 11))},
        {"noise_grain_noise", noise_grain_noise()},
    };
}

// Every form that asks for PNG, to a file and to standard output, on the
// bundled sample and on images of every color type and shape.
TEST(PngOutput, HoldsExactlyThePixelsOfThePpm)
{
    const std::string sample = read_file(GOULD2PPM_SOURCE_DIR "/samples/test-card.gould");
    ASSERT_FALSE(sample.empty());
    std::vector<ImageCase> cases = {{"sample", sample}};
    for (const std::vector<ImageCase>& more : {image_cases(), gray_cases(), palette_cases()}) {
        cases.insert(cases.end(), more.begin(), more.end());
    }
    for (const ImageCase& c : cases) {
        const std::string input = temp_file(c.input, "gould");
        const RunResult ppm = run_program({input});
        const std::string& expected = ppm.out;
        ASSERT_EQ(expected.compare(0, 3, "P6\n"), 0) << c.name;
        const std::string dir = temp_dir();
        const RunResult result = run_program({input, "-o", dir + "/scan.png"});
        EXPECT_EQ(result.err, ppm.err) << c.name;
        EXPECT_EQ(result.status, ppm.status) << c.name;
        EXPECT_EQ(png_kind(read_file(dir + "/scan.png")), std::make_pair(c.color, c.depth)) << c.name;
        EXPECT_TRUE(same_image(decode_png(dir + "/scan.png"), expected)) << c.name;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.png"}) << c.name;
    }
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// --verify reads back every form that the writers write, PNG of every
// color type and depth, raw and plain PPM: the same files, published.
TEST(Verify, ReadsBackEveryFormItWrites)
{
    std::vector<ImageCase> cases = {{"sample", read_file(GOULD2PPM_SOURCE_DIR "/samples/test-card.gould")}};
    for (const std::vector<ImageCase>& more : {image_cases(), gray_cases(), palette_cases()}) {
        cases.insert(cases.end(), more.begin(), more.end());
    }
    const std::vector<std::vector<std::string>> forms = {{"-o", "scan.png"}, {"-o", "scan.ppm"},
                                                         {"--plain", "-o", "scan.ppm"}};
    for (const ImageCase& c : cases) {
        const std::string input = temp_file(c.input, "gould");
        for (const std::vector<std::string>& form : forms) {
            const std::string dir = temp_dir();
            std::vector<std::string> args = {input};
            for (const std::string& word : form) {
                args.push_back(word == form.back() ? dir + "/" + word : word);
            }
            const RunResult plain = run_program(args);
            const std::string written = read_file(dir + "/" + form.back());
            args.push_back("--verify");
            const RunResult verified = run_program(args);
            EXPECT_EQ(verified.status, plain.status) << c.name << " " << form.back();
            EXPECT_EQ(verified.err, plain.err) << c.name << " " << form.back();
            EXPECT_EQ(read_file(dir + "/" + form.back()), written) << c.name << " " << form.back();
        }
    }
}

// An image whose file holds other bytes than were written (a byte turned
// as its stream closes): --verify finds it and publishes nothing, where
// without it the damaged image would be published.
TEST(Verify, PublishesNoImageThatIsNotItsPixels)
{
    if (under_launcher()) {
        GTEST_SKIP() << "faults preloaded natively";
    }
    const std::string gould = gould_file(fields(24, 3 * 80, 60), gradient(80, 60));
    struct Case {
        const char* name;
        std::vector<std::string> args; // in the folder, after the file's name (a.gould)
        std::string image;
        std::string err;               // with --verify
    };
    const std::string differs = "not converted: its image 'a.png', read back, is not the image of its pixels";
    const std::string b_differs = "not converted: its image 'b.png', read back, is not the image of its pixels";
    const Case cases[] = {
        {"-o png", {"-o", "a.png"}, "a.png", report_on("a.gould", differs)},
        {"-o ppm", {"-o", "a.ppm"}, "a.ppm",
         report_on("a.gould", "not converted: its image 'a.ppm', read back, is not the image of its pixels")},
        {"a batch", {"--batch", "--format", "png"}, "a.png",
         report_on("a.gould", differs) + report_on("b.gould", b_differs) + report("2 of 2 files not converted")},
        {"a batch's workers", {"--batch", "--format", "png", "-j", "2"}, "a.png",
         report_on("a.gould", differs) + report_on("b.gould", b_differs) + report("2 of 2 files not converted")},
    };
    for (const Case& c : cases) {
        for (const bool verify : {false, true}) {
            const std::string dir = temp_dir();
            ASSERT_TRUE(write_file(dir + "/a.gould", gould));
            ASSERT_TRUE(write_file(dir + "/b.gould", gould));
            RunOptions options;
            options.cwd = dir;
            options.fault = "flip-byte";
            std::vector<std::string> args = {"a.gould"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (c.args[0] == "--batch") {
                args.erase(args.begin());
                args.push_back("a.gould");
                args.push_back("b.gould");
            }
            if (verify) {
                args.push_back("--verify");
            }
            const RunResult result = run_program(args, options);
            if (!verify) {
                EXPECT_EQ(result.status, 0) << c.name;
                EXPECT_NE(read_file(dir + "/" + c.image), "") << c.name; // published, damaged
                continue;
            }
            // The workers' reports come in the order that their files end.
            std::vector<std::string> said = lines_of(result.err);
            std::vector<std::string> expected = lines_of(c.err);
            std::sort(said.begin(), said.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(said, expected) << c.name;
            EXPECT_EQ(result.status, 1) << c.name;
            const std::vector<std::string> names = list_dir(dir);
            EXPECT_EQ(std::count(names.begin(), names.end(), c.image), 0) << c.name;
            for (const std::string& name : names) {
                EXPECT_EQ(name.find(".gould2ppm-"), std::string::npos) << c.name << ": " << name;
            }
        }
    }
}

// The fewer bits of a gray image, and a palette, need a first look at its
// pixels, which only a file allows: through a pipe the same image is 8-bit
// gray, or RGB, with the same pixels.
TEST(PngOutput, ThroughAPipeNoFirstLook)
{
    struct Kind {
        std::vector<ImageCase> cases;
        std::pair<int, int> piped; // the color type and depth through a pipe
    };
    Kind kinds[] = {{gray_cases(), {0, 8}}, {palette_cases(), {2, 8}}};
    // White, and the zeros that pad it: black and white still; colors, and
    // the black that pads them.
    kinds[0].cases.push_back({"one_bit_that_ends_early", gould_file(fields(8, 53, 9), std::string(100, '\xFF')), 0, 1});
    kinds[1].cases.push_back({"palette_that_ends_early", gould_file(fields(24, 3 * 20, 9), colors_of(3, 50, 52)), 3, 2});
    for (const Kind& k : kinds) {
        for (const ImageCase& c : k.cases) {
            const std::string expected = ppm_of(temp_file(c.input, "gould"));
            for (const StdinKind kind : {StdinKind::file, StdinKind::pipe}) {
                RunOptions options;
                options.stdin_kind = kind;
                options.stdin_data = c.input;
                const RunResult result = run_program({"--format", "png"}, options);
                const std::string png = temp_dir() + "/scan.png";
                ASSERT_TRUE(write_file(png, result.out));
                EXPECT_EQ(png_kind(result.out), kind == StdinKind::pipe ? k.piped : std::make_pair(c.color, c.depth))
                    << c.name;
                EXPECT_TRUE(same_image(decode_png(png), expected)) << c.name;
            }
        }
    }
}

// The format is --format's, in any case, else the -o name's; a name that
// says another format than the one written is refused before any input is
// read, and nothing is written.
TEST(PngOutput, FormatComesFromTheOptionOrTheName)
{
    const std::string input = temp_file(gould_file(fields(24, 30, 4), varied_bytes(120, 12)), "gould");
    const std::string expected_ppm = ppm_of(input);
    struct FormCase {
        const char* name;
        std::vector<std::string> args; // % is the folder
        const char* file;              // what the run writes, in the folder, or "" for stdout
        bool png;
        const char* refusal;           // the report, with % for the folder; "" when it converts
    };
    const FormCase cases[] = {
        {"name_in_capitals", {"-o", "%/SCAN.PNG"}, "SCAN.PNG", true, ""},
        {"format_png_to_standard_output", {"--format", "png"}, "", true, ""},
        {"format_in_capitals", {"--format", "PNG", "-o", "%/scan.out"}, "scan.out", true, ""},
        {"format_mixed_case_ppm", {"--format=Ppm", "-o", "%/scan.png.old"}, "scan.png.old", false, ""},
        {"format_png_to_a_png_name", {"--format", "png", "-o", "%/scan.png"}, "scan.png", true, ""},
        {"other_names_stay_ppm", {"-o", "%/scan.png.old"}, "scan.png.old", false, ""},
        {"pnm_name_is_ppm", {"-o", "%/scan.pnm"}, "scan.pnm", false, ""},
        {"format_png_to_a_ppm_name", {"--format=png", "-o", "%/scan.ppm"}, "scan.ppm", true,
         "cannot write '%/scan.ppm': its name says ppm, but the image is png"},
        {"format_png_to_a_pnm_name_in_capitals", {"--format", "png", "-o", "%/SCAN.PNM"}, "SCAN.PNM", true,
         "cannot write '%/SCAN.PNM': its name says ppm, but the image is png"},
        {"format_ppm_to_a_png_name", {"--format", "ppm", "-o", "%/scan.png"}, "scan.png", false,
         "cannot write '%/scan.png': its name says png, but the image is ppm"},
        {"plain_to_a_png_name", {"--plain", "-o", "%/scan.Png", "--format", "ppm"}, "scan.Png", false,
         "cannot write '%/scan.Png': its name says png, but the image is ppm"},
        {"another_format", {"-o", "%/scan.jpg"}, "scan.jpg", false,
         "cannot write '%/scan.jpg': the formats written are ppm and png"},
        {"another_format_under_format_png", {"--format", "png", "-o", "%/scan.TIFF"}, "scan.TIFF", true,
         "cannot write '%/scan.TIFF': the formats written are ppm and png"},
    };
    for (const FormCase& c : cases) {
        const std::string dir = temp_dir();
        const auto with_dir = [&](std::string text) {
            const size_t at = text.find('%');
            return at == std::string::npos ? text : text.replace(at, 1, dir);
        };
        std::vector<std::string> args = {input};
        for (const std::string& arg : c.args) {
            args.push_back(with_dir(arg));
        }
        const RunResult result = run_program(args);
        if (*c.refusal != '\0') {
            EXPECT_EQ(result.err, report(with_dir(c.refusal))) << c.name;
            EXPECT_EQ(result.status, 2) << c.name; // the command line, refused
            EXPECT_EQ(result.out, "") << c.name;
            EXPECT_EQ(list_dir(dir), std::vector<std::string>{}) << c.name;
            continue;
        }
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        std::string written = result.out;
        if (*c.file != '\0') {
            written = read_file(dir + "/" + c.file);
            EXPECT_EQ(result.out, "") << c.name;
        }
        if (c.png) {
            const std::string png = dir + "/decoded.png";
            ASSERT_TRUE(write_file(png, written));
            EXPECT_TRUE(same_image(decode_png(png), expected_ppm)) << c.name;
        } else {
            EXPECT_TRUE(same_image(written, expected_ppm)) << c.name;
        }
    }
}

// What PNG cannot hold, and what is no PNG at all: reported, with nothing
// on standard output and nothing published.
TEST(PngOutput, RefusalsLeaveNothingBehind)
{
    const std::string good = gould_file(fields(24, 6, 1), "\x01\x02\x03\x04\x05\x06");
    GouldFields too_wide = fields(1, 0, 1, 1);
    too_wide.bytes_per_line_32 = 0x10000000; // 2^31 columns
    struct RefusalCase {
        const char* name;
        std::vector<std::string> args; // % is the output file in a folder of its own
        const char* file;              // its name
        std::string input;             // from standard input
        std::string err;               // % is the output file
        bool input_read;
    };
    const RefusalCase cases[] = {
        {"zero_rows", {"-o", "%"}, "scan.png", gould_file(fields(24, 6, 0)),
         report("image of 2 x 0 pixels is empty: png cannot hold it"), true},
        {"zero_columns", {"-o", "%"}, "scan.png", gould_file(fields(24, 0, 5)),
         report("image of 0 x 5 pixels is empty: png cannot hold it"), true},
        {"zero_columns_to_standard_output", {"--format", "png"}, "", gould_file(fields(24, 0, 5)),
         report("image of 0 x 5 pixels is empty: png cannot hold it"), true},
        {"too_wide", {"-o", "%"}, "scan.png", gould_file(too_wide),
         report("a png image cannot be 2147483648 x 1 pixels: each side must be 1 to 2147483647"), true},
        {"plain", {"--plain", "-o", "%"}, "scan.png", good,
         report("option '--plain' is for ppm only") + usage_report, false},
        {"plain_with_format", {"--format", "png", "--plain"}, "", good,
         report("option '--plain' is for ppm only") + usage_report, false},
        {"unknown_format", {"--format", "jpg"}, "", good,
         report("invalid --format 'jpg': not ppm or png") + usage_report, false},
        {"missing_format", {"--format"}, "", good, report("option '--format' needs a value") + usage_report,
         false},
        {"over_max_pixels", {"--max-pixels", "1", "-o", "%"}, "scan.png", good,
         report("image of 2 x 1 pixels is over the limit of 1 pixels"), true},
        {"jpeg_name", {"-o", "%"}, "scan.jpg", good,
         report("cannot write '%': the formats written are ppm and png"), false},
        {"jpeg_name_with_format", {"--format", "ppm", "-o", "%"}, "scan.JPEG", good,
         report("cannot write '%': the formats written are ppm and png"), false},
    };
    for (const RefusalCase& c : cases) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/" + c.file;
        std::vector<std::string> args;
        for (std::string arg : c.args) {
            if (arg == "%") {
                arg = output;
            }
            args.push_back(arg);
        }
        RunOptions options;
        options.stdin_data = c.input;
        const RunResult result = run_program(args, options);
        std::string err = c.err;
        const size_t at = err.find('%');
        if (at != std::string::npos) {
            err.replace(at, 1, output);
        }
        EXPECT_EQ(result.err, err) << c.name;
        EXPECT_EQ(result.status, c.input_read ? 1 : 2) << c.name; // a refused command line reads nothing
        EXPECT_EQ(result.out, "") << c.name;
        if (!c.input_read) {
            EXPECT_EQ(result.stdin_offset, 0) << c.name;
        }
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{}) << c.name;
    }
}

// Every other image format's name is refused, in any case.
TEST(PngOutput, OtherImageFormatsNamesAreRefused)
{
    const std::string input = temp_file(gould_file(fields(24, 6, 1), "\x01\x02\x03\x04\x05\x06"));
    for (const char* name : {"a.jpg", "a.JPEG", "a.bmp", "a.gif", "a.Tif", "a.tiff", "a.webp"}) {
        const std::string dir = temp_dir();
        const RunResult result = run_program({input, "-o", dir + "/" + name});
        EXPECT_EQ(result.err, report("cannot write '" + dir + "/" + name + "': the formats written are ppm and png"))
            << name;
        EXPECT_EQ(result.status, 2) << name;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{}) << name;
    }
}

// Pixel data that ends early: on standard output the whole zero-padded PNG,
// then the report; through -o, nothing is published.
TEST(PngOutput, PixelDataThatEndsEarly)
{
    struct EarlyEnd {
        const char* name;
        std::string file;
        const char* report;
    };
    // Narrow gray rows go many at a time: the end is still found in its row.
    const EarlyEnd cases[] = {
        {"rgb", gould_file(fields(24, 9, 3), varied_bytes(13, 13)), "gould pixel data ends early in row 2 of 3"},
        {"gray_column", gould_file(fields(8, 1, 9000), varied_bytes(5000, 14)),
         "gould pixel data ends early in row 5001 of 9000"},
        {"gray_narrow", gould_file(fields(8, 20, 3000), varied_bytes(30001, 15)),
         "gould pixel data ends early in row 1501 of 3000"},
    };
    for (const EarlyEnd& c : cases) {
        const std::string input = temp_file(c.file, "gould");
        const std::string expected = ppm_of(input);
        const std::string err = report_on(input, c.report);

        const RunResult piped = run_program({input, "--format", "png"});
        EXPECT_EQ(piped.err, err) << c.name;
        EXPECT_EQ(piped.status, 1) << c.name;
        const std::string png = temp_dir() + "/padded.png";
        ASSERT_TRUE(write_file(png, piped.out)) << c.name;
        EXPECT_TRUE(same_image(decode_png(png), expected)) << c.name;

        const std::string dir = temp_dir();
        const RunResult published = run_program({input, "-o", dir + "/scan.png"});
        EXPECT_EQ(published.err, err) << c.name;
        EXPECT_EQ(published.status, 1) << c.name;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{}) << c.name;
    }
}

// The PNG stays about as small as it is: a bound on the size of known
// images, measured when the filter choice was made, with room for other
// zlib versions.  A worse choice of filters, or of deflate's settings,
// shows here before anyone opens the file.
TEST(PngOutput, SizeStaysNearWhatItIs)
{
    struct SizeCase {
        const char* name;
        std::string input;
        size_t measured; // bytes, with zlib 1.2.13
    };
    const SizeCase cases[] = {
        {"sample", read_file(GOULD2PPM_SOURCE_DIR "/samples/test-card.gould"), 624},
        {"smooth_scan", gould_file(fields(24, 3 * 600, 400), gradient(600, 400)), 312528},
    };
    for (const SizeCase& c : cases) {
        ASSERT_FALSE(c.input.empty()) << c.name;
        const RunResult result = run_program({temp_file(c.input, "gould"), "--format", "png"});
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_LE(result.out.size(), c.measured + c.measured / 10) << c.name;
    }
}

// The same Gould file gives the same PNG bytes on every build: the Windows
// programs under wine write what the native one writes, byte for byte, so
// that an archive's images can be checked by checksum on any machine.
// Black and white, 0 and 255: a quarter blank, then dots, then stripes.
std::string three_part_drawing(uint32_t width, uint32_t height)
{
    std::string pixels(size_t{width} * height, '\xFF');
    const std::string dots = varied_bytes(size_t{width} * height, 33);
    for (uint32_t y = height / 4; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const size_t at = size_t{y} * width + x;
            const bool black = y < height * 5 / 8 ? (dots[at] & 15) == 0 : x % 16 < 3;
            if (black) {
                pixels[at] = '\0';
            }
        }
    }
    return pixels;
}

// The FNV-1a hash of some bytes, 64 bits: a digest that a table can hold.
uint64_t fnv1a(const std::string& bytes)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    }
    return hash;
}

// Each build, native or Windows, 64 or 32 bits, with the processor's own
// instructions or without, writes these bytes for these images: the size
// and the digest of its PNG, as the release build wrote them.  A change
// to the writer that changes an image's bytes on purpose changes its row
// here too, in the same commit.
TEST(PngOutput, EveryBuildWritesTheSameBytes)
{
    struct StoredCase {
        const char* name;
        std::string input;
        size_t size;
        uint64_t digest;
    };
    const StoredCase cases[] = {
        {"sample", read_file(GOULD2PPM_SOURCE_DIR "/samples/test-card.gould"), 624, 0x00BF5CC1F523F45Full},
        {"smooth_scan", gould_file(fields(24, 3 * 600, 400), gradient(600, 400)), 311050, 0x2DB95C9BCF9B94A3ull},
        {"gray_scan", gould_file(fields(8, 700, 300), gray_gradient(700, 300)), 72402, 0x1802E2A0CC592CA8ull},
        {"noise", gould_file(fields(24, 900, 200), varied_bytes(900 * 200, 31)), 180397, 0x1428F6B4375F48F8ull},
        // Rows that change the writer's deflate settings as they go: flat
        // rows and noisy ones; and a drawing blank, then dotted, then
        // striped, each part long enough to set the level of its own.
        {"flat_then_noise",
         gould_file(fields(24, 900, 200), std::string(900 * 100, '\x80') + varied_bytes(900 * 100, 32)), 90880, 0xD8E05474A7946F3Bull},
        {"drawing_of_three_parts", gould_file(fields(8, 4096, 2048), three_part_drawing(4096, 2048)), 163766, 0x6899FFAB298DF439ull},
        // A palette of 4 bits, and of 8.
        {"sixteen_colors", gould_file(fields(24, 3 * 500, 300), colors_of(16, 500 * 300, 53)), 75460, 0xCB5184D8602664A3ull},
        {"200_colors", gould_file(fields(24, 3 * 1000, 1000), colors_of(200, 1000 * 1000, 54)), 965446, 0x5B68455A70328E76ull},
        {"noise_grain_noise", noise_grain_noise(), 439770, 0xA384FFBD412351C5ull},
        // Rows wide enough for the sparser sample of their filters, of an
        // odd width: every filter's vector loop, and its last bytes alone.
        {"rows_that_repeat_then_eight_values", repeats_then_eight_values(), 588969, 0x761710FCB8921A43ull},
        {"wide_scan", gould_file(fields(24, 3 * 2003, 90), gradient(2003, 90)), 214963, 0x9AB8345BC4764755ull},
    };
    for (const StoredCase& c : cases) {
        const std::string input = temp_file(c.input, "gould");
        const RunResult result = run_program({input, "--format", "png"});
        EXPECT_EQ(result.status, 0) << c.name;
        char digest[32];
        snprintf(digest, sizeof digest, "0x%016llXull", static_cast<unsigned long long>(fnv1a(result.out)));
        EXPECT_EQ(result.out.size(), c.size) << c.name << ": digest " << digest;
        EXPECT_EQ(fnv1a(result.out), c.digest) << c.name << ": " << result.out.size() << " bytes, digest " << digest;
    }
}

} // namespace
