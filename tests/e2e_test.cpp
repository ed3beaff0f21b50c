// End-to-end tests: the built program on small Gould files, checked for its
// exact output bytes, its report and its exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/process.h"

namespace {

// Runs the built program on Gould files made in memory and checks what it writes and how it exits.
// Tables of cases feed the parameterized tests; convert() chooses how the input reaches the
// program and takes a named file's name out of the reports, so one expected text serves every
// source. ppm() and samples_of() work out the expected images without the program's help. Larger
// images, odd file names, full disks and the manual page need setups of their own, so they have
// separate tests further down.
std::string ppm(uint32_t cols, uint32_t rows, const std::string& bytes = "")
{
    // With no bytes given this is the header alone: ppm(2, 0) is "P6\n2 0\n255\n", what an image
    // without rows gives, or a run that fails after its header.
    return "P6\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n" + bytes;
}





// Twelve pixel bytes that include the bytes a text-mode stream would change:
// 0x0A (newline), 0x0D (carriage return) and 0x1A (end of file on Windows).
const std::string twelve("\x0A\x0D\x1A\x01\x0D\x0A\x00\xFF\x1A\x0A\x80\x7F", 12);

// The raw samples of `pixels` pixels of the color type's size (1, 2 or 3
// bytes) read one after another from `data`, zeros where it runs out.
std::string samples_of(const std::string& data, size_t pixels, size_t pixel_size)
{
    std::string samples;
    // Three bytes come out for each pixel whatever pixel_size is, since gray and two-byte pixels
    // are widened to RGB.
    samples.reserve(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        unsigned char p[3] = {};
        // The bound is tested for each byte, so a pixel cut in the middle keeps what it has: with
        // 7 bytes of 3-byte pixels, pixel 2 takes data[6] and two zeros, and pixel 3 is all zeros.
        // The index runs on without regard to rows, which is how a line's extra byte comes to
        // start the next row.
        for (size_t k = 0; k < pixel_size && i * pixel_size + k < data.size(); ++k) {
            p[k] = static_cast<unsigned char>(data[i * pixel_size + k]);
        }
        if (pixel_size == 1) {
            // A gray byte is repeated in all three samples: 0x7F becomes 7F 7F 7F.
            p[1] = p[2] = p[0];
        } else if (pixel_size == 2) {
            // The second byte serves for both green and blue: the pair "ab" becomes "abb".
            p[2] = p[1];
        }
        // The length is given because samples may be zero bytes, which would end a C string early.
        samples.append(reinterpret_cast<const char*>(p), 3);
    }
    return samples;
}

// One input file with all that the program must give for it. A failing status does not mean an
// empty out: a file that ends early still yields its whole image, padded with zeros.
struct ConversionCase {
    // Becomes part of the gtest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string file;
    std::string out;
    int status;
    // The exact text of standard error, written without the input's name, since convert() removes
    // that name before the comparison.
    std::string err;
};

// The expected widths are bytes per line times 8, divided by bits per pixel and rounded down: 7
// bytes at 24 bits give 2 columns, and 767 bytes at 2047 bits give 6136 / 2047 = 2. In the case
// past a 32-bit product, 0x20000000 bytes are 4294967296 bits, and divided by 65535 they give
// 65537 columns.
std::vector<ConversionCase> conversion_cases()
{
    // Two pixels of 24 bits, a full row for the many cases that are 2 pixels wide.
    const std::string six = twelve.substr(0, 6);
    // An empty out with status 1 means that the run must stop before it writes a header. The row
    // in an early-end report is the first one that lacks a byte: with 6 bytes a row, both 6 and 7
    // bytes of data end in row 2.
    return {
        // Each color type.
        {"rgb_24_bits", gould_file(gould_fields(24, 6, 2), twelve), ppm(2, 2, twelve), 0, ""},
        {"gray_8_bits", gould_file(gould_fields(8, 3, 1), std::string("\x00\x7F\xFF", 3)),
         ppm(3, 1, std::string("\x00\x00\x00\x7F\x7F\x7F\xFF\xFF\xFF", 9)), 0, ""},
        {"two_bytes_16_bits", gould_file(gould_fields(16, 4, 1), "\x10\x20\x30\x40"),
         ppm(2, 1, "\x10\x20\x20\x30\x40\x40"), 0, ""},
        {"type_4_reads_3_bytes", gould_file(gould_fields(32, 8, 1), "abcdefgh"), ppm(2, 1, "abcdef"), 0,
         ""},
        {"type_255_reads_3_bytes", gould_file(gould_fields(2047, 767, 1), "abcdefgh"),
         ppm(2, 1, "abcdef"), 0, ""},
        {"one_bit_gray_fallback", gould_file(with_fallback(gould_fields(1, 1, 1), 1), "01234567"),
         ppm(8, 1, "000111222333444555666777"), 0, ""},
        {"four_bits_fallback_2", gould_file(with_fallback(gould_fields(4, 1, 1), 2), "abcd"),
         ppm(2, 1, "abbcdd"), 0, ""},
        {"fallback_top_bit_set_reads_3", gould_file(with_fallback(gould_fields(4, 1, 1), 0x80000000u), six),
         ppm(2, 1, six), 0, ""},

        // Bytes that a text-mode stream would change, as the only pixel and
        // in the header's fields: 26 columns, 10 rows, 0x1A header blocks.
        {"text_mode_bytes_as_only_pixel", gould_file(gould_fields(24, 3, 1), "\x1A\x0A\x0D"),
         ppm(1, 1, "\x1A\x0A\x0D"), 0, ""},
        {"text_mode_bytes_in_header_fields",
         gould_file(with_32(with_fallback(with_blocks(gould_fields(8, 0x1A, 0x0A), 0x1A), 0x0D0A1A0Du),
                            0x0A0D1A0Au, 0x1A0D0A1Au),
                    std::string(260, '\x0D')),
         ppm(26, 10, std::string(780, '\x0D')), 0, ""},

        // Header blocks and where the pixel data starts.
        {"header_blocks_0", gould_file(with_blocks(gould_fields(24, 6, 1), 0), six), ppm(2, 1, six), 0, ""},
        {"header_blocks_1", gould_file(with_blocks(gould_fields(24, 6, 1), 1), six), ppm(2, 1, six), 0, ""},
        {"header_blocks_3_later_blocks_ignored", gould_file(with_blocks(gould_fields(24, 6, 1), 3), six),
         ppm(2, 1, six), 0, ""},

        // The 16-bit fields and their 32-bit stand-ins.
        {"line_count_32_when_line_count_0", gould_file(with_32(gould_fields(24, 6, 0), 2, 0), twelve),
         ppm(2, 2, twelve), 0, ""},
        {"line_count_wins_over_line_count_32", gould_file(with_32(gould_fields(24, 6, 1), 5, 0), six),
         ppm(2, 1, six), 0, ""},
        {"no_lines_at_all", gould_file(gould_fields(24, 6, 0), twelve), ppm(2, 0), 0, ""},
        {"bytes_per_line_32_when_bytes_per_line_0", gould_file(with_32(gould_fields(24, 0, 1), 0, 6), six),
         ppm(2, 1, six), 0, ""},
        {"line_count_bytes_little_endian", gould_file(gould_fields(8, 1, 0x012C), std::string(300, 'g')),
         ppm(1, 300, std::string(900, 'g')), 0, ""},

        // A line longer than its pixels: the extra byte starts the next row.
        {"extra_line_bytes_carry_into_next_row", gould_file(gould_fields(24, 7, 2), twelve + "xy"),
         ppm(2, 2, twelve), 0, ""},

        // Color type 0 is reported at the first pixel, after the header.
        {"color_type_0", gould_file(gould_fields(4, 1, 1), "abcdef"), ppm(2, 1), 1,
         report("incorrect color type")},
        {"color_type_0_no_rows", gould_file(gould_fields(4, 1, 0), "abcdef"), ppm(2, 0), 0, ""},
        {"color_type_0_no_cols", gould_file(gould_fields(4, 0, 3), "abcdef"), ppm(0, 3), 0, ""},

        // Short headers.
        {"empty_file", "", "", 1, report("cannot read gould header")},
        {"file_of_300_bytes", gould_file(gould_fields(24, 6, 1)).substr(0, 300), "", 1,
         report("cannot read gould header")},
        {"file_of_511_bytes", gould_file(gould_fields(24, 6, 1)).substr(0, 511), "", 1,
         report("cannot read gould header")},
        {"short_second_block", gould_file(with_blocks(gould_fields(24, 6, 1), 2)).substr(0, 1000), "", 1,
         report("cannot read gould header(2nd)")},
        {"short_third_block", gould_file(with_blocks(gould_fields(24, 6, 1), 3)).substr(0, 1535), "", 1,
         report("cannot read gould header(2nd)")},

        // Headers that give no usable width.
        {"zero_bits_per_pixel", gould_file(gould_fields(0, 6, 1), six), "", 1,
         report("gould header has 0 bits per pixel")},
        {"width_beyond_32_bits", gould_file(with_32(gould_fields(1, 0, 1), 0, 0x20000000u), six), "", 1,
         report("gould image too wide")},
        {"width_exact_past_32_bit_product", gould_file(with_32(gould_fields(65535, 0, 0), 0, 0x20000000u)),
         ppm(65537, 0), 0, ""},

        // Pixel data that ends early: the full image, zeros for what is missing.
        {"pixel_cut_short_keeps_its_bytes", gould_file(gould_fields(24, 6, 2), twelve.substr(0, 7)),
         ppm(2, 2, twelve.substr(0, 7) + std::string(5, '\0')), 1,
         report("gould pixel data ends early in row 2 of 2")},
        {"data_ends_at_row_boundary", gould_file(gould_fields(24, 6, 2), six),
         ppm(2, 2, six + std::string(6, '\0')), 1, report("gould pixel data ends early in row 2 of 2")},
        {"no_pixel_data", gould_file(gould_fields(8, 2, 3)), ppm(2, 3, std::string(18, '\0')), 1,
         report("gould pixel data ends early in row 1 of 3")},

    };
}

// The ways a file gets to the program. A redirected file can be seeked in and a pipe cannot, so a
// reader that depends on seeking or on full reads would pass with one and fail with the other.
enum class Source { named_file, redirected_stdin, piped_stdin };

// The text goes into test names as well as failure messages, so it keeps to letters and
// underscores.
const char* source_name(Source source)
{
    // There is no default label, so that a compiler can warn when an enumerator is added without a
    // name here.
    switch (source) {
    case Source::named_file:
        return "named_file";
    case Source::redirected_stdin:
        return "redirected_stdin";
    case Source::piped_stdin:
        return "piped_stdin";
    }
    // Reached only by a value outside the enumerators; it gives every path a return value.
    return "?";
}

// The run, with its reports as they would be without a file's name: a
// named file's reports must name it, and do.
RunResult convert(const std::string& file, Source source, std::vector<std::string> args = {})
{
    // path stays empty for both standard input sources, and that is what later tells whether the
    // reports carry a name to remove.
    RunOptions options;
    std::string path;
    if (source == Source::named_file) {
        path = temp_file(file, "gould");
        // The file goes after the caller's arguments, so options passed in args come before it.
        args.push_back(path);
        // A decoy: if the program read standard input although a file is named, the output and
        // report would differ from the expected ones.
        options.stdin_data = "not a gould file";
    } else {
        options.stdin_data = file;
        // The bytes are the same for both kinds; only the sort of descriptor that the program
        // inherits changes.
        options.stdin_kind = source == Source::piped_stdin ? StdinKind::pipe : StdinKind::file;
    }
    RunResult result = run_program(args, options);
    if (!path.empty()) {
        // Once the name is gone, a named file's report must equal the one for standard input, so
        // the tables need only one err for each case.
        result.err = without_name(result.err, path);
    }
    return result;
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConversionCase. Without it a failure would print the struct's raw bytes instead of the case's
// name.
void PrintTo(const ConversionCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parameter is a tuple because testing::Combine yields tuples, here the case first and its
// source second.
class Conversion : public testing::TestWithParam<std::tuple<ConversionCase, Source>> {};

TEST_P(Conversion, GivesExactOutputReportAndStatus)
{
    // A reference is enough, as gtest keeps the parameter alive for the whole test.
    const ConversionCase& c = std::get<0>(GetParam());
    const RunResult result = convert(c.file, std::get<1>(GetParam()));
    // The whole strings are compared and printed on a mismatch, which stays readable because the
    // images in this table are small.
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
}

// Makes one test for each pair of case and source, so a new row in conversion_cases() adds three
// tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, Conversion,
    testing::Combine(testing::ValuesIn(conversion_cases()),
                     testing::Values(Source::named_file, Source::redirected_stdin,
                                     Source::piped_stdin)),
    [](const testing::TestParamInfo<Conversion::ParamType>& param) {
        // The source is added to keep the names unique, as each case occurs once for every source:
        // rgb_24_bits_piped_stdin, for example.
        return std::string(std::get<0>(param.param).name) + "_" +
               source_name(std::get<1>(param.param));
    });

// Images larger than the program's read and write buffers, so that pixels
// and rows cross their edges; built here rather than in the table above so
// that only this test pays for them.
TEST(LargeImage, ConvertsExactlyFromEverySource)
{
    // Exactly 200 rows of 900 bytes. The two-byte image uses it up as well: its 300 x 300 pixels
    // take 180000 bytes, although its header claims 601 bytes a line.
    const std::string large_rgb = varied_bytes(180000);
    const std::string large_gray = varied_bytes(150000);
    // Two rows of 150000 bytes each, a length that is given through the 32-bit field because it
    // does not fit in 16 bits.
    const std::string wide = varied_bytes(300000);
    // The expected samples come from samples_of(), which reads straight through the data. In the
    // last case 150001 bytes fill 166 rows of 900, or 149400, and leave 601 for row 167: 200 whole
    // pixels and one byte of the next, so the cut falls inside a pixel.
    const std::vector<ConversionCase> cases = {
        {"large_rgb_image", gould_file(gould_fields(24, 900, 200), large_rgb),
         ppm(300, 200, samples_of(large_rgb, 300 * 200, 3)), 0, ""},
        {"large_gray_image", gould_file(gould_fields(8, 1000, 150), large_gray),
         ppm(1000, 150, samples_of(large_gray, 1000 * 150, 1)), 0, ""},
        {"large_two_byte_image_with_line_carry", gould_file(gould_fields(16, 601, 300), large_rgb),
         ppm(300, 300, samples_of(large_rgb, 300 * 300, 2)), 0, ""},
        {"row_wider_than_the_buffers", gould_file(with_32(gould_fields(24, 0, 2), 0, 150000), wide),
         ppm(50000, 2, samples_of(wide, 50000 * 2, 3)), 0, ""},
        {"large_image_ends_early", gould_file(gould_fields(24, 900, 200), large_rgb.substr(0, 150001)),
         ppm(300, 200, samples_of(large_rgb.substr(0, 150001), 300 * 200, 3)), 1,
         report("gould pixel data ends early in row 167 of 200")},
    };
    for (const ConversionCase& c : cases) {
        // The sources are looped over here rather than made test parameters, so the large strings
        // are built once for all the runs.
        for (const Source source : {Source::named_file, Source::redirected_stdin, Source::piped_stdin}) {
            const RunResult result = convert(c.file, source);
            // EXPECT_TRUE on the comparison keeps a failure short: EXPECT_EQ would print hundreds
            // of thousands of binary bytes, where the two sizes usually tell enough.
            EXPECT_TRUE(result.out == c.out)
                << c.name << " from " << source_name(source) << ": " << result.out.size()
                << " bytes out, " << c.out.size() << " expected";
            EXPECT_EQ(result.err, c.err) << c.name << " from " << source_name(source);
            EXPECT_EQ(result.status, c.status) << c.name << " from " << source_name(source);
        }
    }
}

// Options and arguments.  "@" in args stands for the path of a Gould file,
// by default a small 24-bit 2x1 one; stdin holds the same file.
struct ArgumentCase {
    const char* name;
    // Only an argument that is exactly "@" is replaced by the path; one that merely contains it is
    // passed on as it is.
    std::vector<std::string> args;
    std::string out;
    int status;
    // The first "@" in this text is replaced by the file's path before the comparison.
    std::string err;
    // Last and with a default, so that most rows can leave it out. As empty selects the default
    // file, an input of no bytes cannot be a case here; conversion_cases() has one.
    std::string file = ""; // empty: the 2x1 file
};

// The second pixel is a newline, a carriage return and 0x1A, so these cases also notice output
// that went through a text-mode stream. In the plain form the same bytes read 1 2 3 10 13 26.
const std::string two_pixels = "\x01\x02\x03\x0A\x0D\x1A";

// Status 2 marks a command line that is refused: nothing on standard output, and the usage text
// after the report. Status 1 marks a file that is refused or fails, reported by its name and
// without the usage text.
std::vector<ArgumentCase> argument_cases()
{
    const std::string converted = ppm(2, 1, two_pixels);
    // A 600-byte file whose header claims 65535 x 65535 pixels of 24 bits.
    const std::string huge_header =
        gould_file(with_32(gould_fields(24, 0, 65535), 0, 65535u * 3), std::string(88, 'h'));
    const std::string plain = "P3\n2 1\n255\n1 2 3 10 13 26\n";
    // The limit counts columns times rows and is inclusive: 100000 x 10000 is exactly 1G and
    // passes, while 2 x 500000001 is 1000000002 and does not. In the last case the digits alone
    // fit in 64 bits, and only the multiplication by a billion goes beyond them, so the suffix
    // needs an overflow check of its own.
    return {
        {"no_argument_reads_stdin", {}, converted, 0, ""},
        {"dash_reads_stdin", {"-"}, converted, 0, ""},
        {"named_file", {"@"}, converted, 0, ""},
        {"two_arguments_give_usage", {"@", "second.gould"}, "", 2,
         report("unexpected argument 'second.gould'") + usage_report},
        {"plain_form", {"--plain", "@"}, plain, 0, ""},
        {"plain_after_the_file", {"@", "--plain"}, plain, 0, ""},
        {"plain_from_stdin", {"--plain"}, plain, 0, ""},
        {"double_dash_then_file", {"--", "@"}, converted, 0, ""},
        {"unknown_option", {"-x"}, "", 2, report("unknown option '-x'") + usage_report},
        {"value_to_an_option_without_one", {"--plain=yes", "@"}, "", 2,
         report("option '--plain' takes no value") + usage_report},
        {"unknown_long_option", {"--plian", "@"}, "", 2,
         report("unknown option '--plian' (did you mean '--plain'?)") + usage_report},
        {"unknown_long_option_far_from_any", {"--colour", "@"}, "", 2, report("unknown option '--colour'") + usage_report},
        {"typo_of_a_batch_option", {"--batch", "--skip-exisiting", "@"}, "", 2,
         report("unknown option '--skip-exisiting' (did you mean '--skip-existing'?)") + batch_usage_report},
        {"recursive_alone_is_a_batch", {"-r", "--plain", "--format", "png", "@"}, "", 2,
         report("option '--plain' is for ppm only") + batch_usage_report},
        {"unknown_option_after_file", {"@", "-p"}, "", 2, report("unknown option '-p'") + usage_report},
        {"options_do_not_count_as_arguments", {"--plain", "--", "@", "-x"}, "", 2,
         report("unexpected argument '-x'") + usage_report},
        // Every option may be given once.
        {"plain_twice", {"--plain", "@", "--plain"}, "", 2,
         report("option '--plain' given more than once") + usage_report},
        {"max_pixels_twice", {"--max-pixels", "5", "--max-pixels=6", "@"}, "", 2,
         report("option '--max-pixels' given more than once") + usage_report},
        {"format_twice", {"--format", "ppm", "--format=ppm", "@"}, "", 2,
         report("option '--format' given more than once") + usage_report},
        // K is a thousand and G a billion, not 1024 and 2^30.
        {"max_pixels_1k_holds_1000", {"--max-pixels", "1K", "@"},
         ppm(1000, 1, samples_of(std::string(1000, 'k'), 1000, 1)), 0, "",
         gould_file(gould_fields(8, 1000, 1), std::string(1000, 'k'))},
        {"max_pixels_lowercase_k_refuses_1001", {"--max-pixels", "1k", "@"}, "", 1,
         report_on("@", "image of 1001 x 1 pixels is over the limit of 1000 pixels"),
         gould_file(gould_fields(8, 1001, 1), std::string(1001, 'k'))},
        {"max_pixels_1k_refuses_1001", {"--max-pixels", "1K", "@"}, "", 1,
         report_on("@", "image of 1001 x 1 pixels is over the limit of 1000 pixels"),
         gould_file(gould_fields(8, 1001, 1), std::string(1001, 'k'))},
        // Headers of color type 0: within the limit the header comes out,
        // then the report of the color type.
        {"max_pixels_1g_holds_a_billion", {"--max-pixels", "1G", "@"}, ppm(100000, 10000), 1,
         report_on("@", "incorrect color type"), gould_file(with_32(gould_fields(4, 50000, 0), 10000, 0))},
        {"max_pixels_1g_refuses_a_billion_and_two", {"--max-pixels", "1G", "@"}, "", 1,
         report_on("@", "image of 2 x 500000001 pixels is over the limit of 1000000000 pixels"),
         gould_file(with_32(gould_fields(4, 1, 0), 500000001, 0))},

        // A limit on the image's size, checked before anything is written.
        {"max_pixels_refuses_a_huge_header_over_a_tiny_file", {"--max-pixels", "100M", "@"}, "", 1,
         report_on("@", "image of 65535 x 65535 pixels is over the limit of 100000000 pixels"), huge_header},
        {"max_pixels_one_over", {"--max-pixels=1", "@"}, "", 1,
         report_on("@", "image of 2 x 1 pixels is over the limit of 1 pixels")},
        {"max_pixels_exactly_at_the_limit", {"--max-pixels", "2", "@"}, converted, 0, ""},
        {"max_pixels_0_is_no_limit", {"--max-pixels", "0", "@"}, converted, 0, ""},
        {"max_pixels_suffix_k", {"--max-pixels=2K", "--plain"}, plain, 0, ""},
        {"max_pixels_empty_image", {"--max-pixels", "1", "@"}, ppm(2, 0), 0, "",
         gould_file(gould_fields(24, 6, 0))},
        {"max_pixels_over_before_a_bad_color_type", {"--max-pixels", "1", "@"}, "", 1,
         report_on("@", "image of 2 x 1 pixels is over the limit of 1 pixels"), gould_file(gould_fields(4, 1, 1), "ab")},
        {"max_pixels_missing_value", {"@", "--max-pixels"}, "", 2,
         report("option '--max-pixels' needs a value") + usage_report},
        {"max_pixels_empty_value", {"--max-pixels=", "@"}, "", 2,
         report("option '--max-pixels' needs a value") + usage_report},
        {"max_pixels_not_a_number", {"--max-pixels", "many", "@"}, "", 2,
         report("invalid --max-pixels 'many': not a number") + usage_report},
        {"max_pixels_negative", {"--max-pixels", "-5", "@"}, "", 2,
         report("invalid --max-pixels '-5': not a number") + usage_report},
        {"max_pixels_unknown_suffix", {"--max-pixels=10T", "@"}, "", 2,
         report("invalid --max-pixels '10T': unknown suffix (k or K, M or G)") + usage_report},
        {"max_pixels_two_suffixes", {"--max-pixels=10KK", "@"}, "", 2,
         report("invalid --max-pixels '10KK': unknown suffix (k or K, M or G)") + usage_report},
        {"max_pixels_largest_64_bit_value", {"--max-pixels=18446744073709551615", "@"}, converted, 0, ""},
        {"max_pixels_beyond_64_bits", {"--max-pixels=18446744073709551616", "@"}, "", 2,
         report("invalid --max-pixels '18446744073709551616': beyond 64 bits") + usage_report},
        {"max_pixels_suffix_beyond_64_bits", {"--max-pixels=18446744073709552G", "@"}, "", 2,
         report("invalid --max-pixels '18446744073709552G': beyond 64 bits") + usage_report},
    };
}

void PrintTo(const ArgumentCase& c, std::ostream* os)
{
    *os << c.name;
}

// Needs no tuple, as the source does not vary: the file is on disk and on standard input in every
// case.
class Arguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, AreTakenAsDocumented)
{
    const ArgumentCase& c = GetParam();
    // The default is a 2x1 image of 24 bits, which is what the expected texts of the rows without
    // a file describe.
    const std::string file = c.file.empty() ? gould_file(gould_fields(24, 6, 1), two_pixels) : c.file;
    // The file is written even when no argument names it, which keeps the setup the same for every
    // case.
    const std::string path = temp_file(file, "gould");
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        // The table cannot hold the real path, which exists only once temp_file() has made it.
        if (arg == "@") {
            arg = path;
        }
    }
    RunOptions options;
    // The same bytes are on standard input, so one expected image serves cases with and without a
    // file argument. Which of the two is read is checked by NamedFileLeavesStdinUntouched.
    options.stdin_data = file;
    const RunResult result = run_program(args, options);
    std::string err = c.err; // "@" is the file's name in the reports that name it
    // One replacement is enough, because the cases put at most one "@" in err; many have none, and
    // their text is left alone.
    const size_t at = err.find("@");
    if (at != std::string::npos) {
        err.replace(at, 1, path);
    }
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, c.status);
}

// Each name from the table is used as it is for the test's name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Arguments, testing::ValuesIn(argument_cases()),
                         [](const testing::TestParamInfo<ArgumentCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(Options, HelpListsUsageAndOptionsOnStdout)
{
    const RunResult result = run_program({"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // rfind with position 0 can match only at the very start, so this asks that the usage line
    // come first, with nothing before it.
    EXPECT_EQ(result.out.rfind("usage: gould2ppm [gouldfile]\n", 0), 0u) << result.out;
    for (const char* option : {"--info", "--plain", "-o, --output", "--format", "--max-pixels", "-b, --batch",
                               "-O, --output-dir", "-v, --verbose", "--explorer", "-h, --help", "-V, --version",
                               "--"}) {
        // The spaces on both sides make the match a whole entry in the list: without the one at
        // the end, "--" would be found at the start of "--info".
        EXPECT_NE(result.out.find(std::string("  ") + option + " "), std::string::npos) << option;
    }
    // The short forms, and an option after --help, which is not looked at:
    // the arguments are taken in order, and --help ends the run at once.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"}, {"--help", "-x"}, {"-h", "a", "b"}}) {
        const RunResult again = run_program(args);
        // The short form, and whatever follows it, must give the very same text as --help alone.
        EXPECT_EQ(again.out, result.out) << args[0];
        EXPECT_EQ(again.status, 0) << args[0];
    }
    // The other order: the unknown option is met first, so it is reported and the --help after it
    // has no effect.
    const RunResult bad_first = run_program({"-x", "--help"});
    EXPECT_EQ(bad_first.err, report("unknown option '-x'") + usage_report);
    EXPECT_EQ(bad_first.out, "");
}

TEST(Options, VersionNamesTheProgram)
{
    const RunResult result = run_program({"--version"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Only the beginning is compared, so a new version number does not break the test; -V must
    // then give the same whole text.
    EXPECT_EQ(result.out.rfind("gould2ppm ", 0), 0u) << result.out;
    EXPECT_EQ(run_program({"-V"}).out, result.out);
}

TEST(Options, DoubleDashLetsAFileStartWithDash)
{
    const std::string dir = temp_dir();
    const std::string file = gould_file(gould_fields(24, 6, 1), two_pixels);
    RunOptions options;
    // The file has to be named relative to its folder: a full path would begin with a slash, and
    // the dash would not be put to the test.
    options.cwd = dir;
    ASSERT_TRUE(write_file(dir + "/-x", file));
    const RunResult result = run_program({"--", "-x"}, options);
    EXPECT_EQ(result.out, ppm(2, 1, two_pixels));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(Options, PlainRowsWrapAtFivePixelsAndStartOnNewLines)
{
    // The literal is split after \xFF because a to f are hexadecimal digits and would be read as
    // part of the escape. The length 12 is given because the first byte is zero.
    const std::string file = gould_file(gould_fields(8, 6, 2), std::string("\x00\x01\x02\x03\x04\xFF" "abcdef", 12));
    const RunResult result = run_program({"--plain", temp_file(file)});
    // Six pixels a row give a line of five and a line of one. The second row starts on a new line
    // instead of filling up the short one; its first value is 97, the code of 'a'.
    EXPECT_EQ(result.out,
              "P3\n6 2\n255\n"
              "0 0 0 1 1 1 2 2 2 3 3 3 4 4 4\n255 255 255\n"
              "97 97 97 98 98 98 99 99 99 100 100 100 101 101 101\n102 102 102\n");
    EXPECT_EQ(result.status, 0);
}

TEST(Options, PlainFormKeepsTheEarlyEndReport)
{
    // One byte of the six that the row needs, so the first sample is 5 and the other five are
    // zeros.
    const std::string input = temp_file(gould_file(gould_fields(24, 6, 1), "\x05"));
    const RunResult result = run_program({"--plain", input});
    EXPECT_EQ(result.out, "P3\n2 1\n255\n5 0 0 0 0 0\n");
    EXPECT_EQ(result.err, report_on(input, "gould pixel data ends early in row 1 of 1"));
    EXPECT_EQ(result.status, 1);
}

TEST(Input, NamedFileLeavesStdinUntouched)
{
    RunOptions options;
    // Standard input holds a good image of another size, 2x1 against the named file's 1x1, so the
    // output tells which one was converted.
    options.stdin_data = gould_file(gould_fields(24, 6, 1), two_pixels);
    const RunResult result =
        run_program({temp_file(gould_file(gould_fields(8, 1, 1), "z"))}, options);
    EXPECT_EQ(result.out, ppm(1, 1, "zzz"));
    EXPECT_EQ(result.status, 0);
    // The offset must still be at the start: even reading ahead from standard input and discarding
    // the bytes would be a failure.
    EXPECT_EQ(result.stdin_offset, 0);
}

TEST(Input, MissingFileIsReportedWithItsPathAndReason)
{
    const std::string path = temp_dir() + "/x.gould";
    const RunResult result = run_program({path});
    EXPECT_EQ(result.out, "");
    // The path occurs twice, once as the name that the report is about and once in the message
    // itself.
    EXPECT_EQ(result.err, report_on(path, "cannot open '" + path + "': " + system_says(ENOENT)));
    EXPECT_EQ(result.status, 1);
}

// File names beyond ASCII, which the Windows build must take from the wide
// command line and open by their wide form, and name as given in reports
// (UTF-8 on standard error when that is a file).
TEST(Input, NamesInAnyScriptOpenAndAreReportedAsGiven)
{
    // The escapes spell the characters by code point, so the test does not depend on the encoding
    // in which this source is saved.
    const char* const names[] = {
        "\u30B9\u30AD\u30E3\u30F3.gould",           // Japanese
        "\u00DCbersicht \u00E4\u00F6\u00FC\u00DF.gould", // German, with a space
        "scan \U0001F5BC\uFE0F.gould",               // an emoji outside the BMP
        "two  spaces .gould",
    };
    const std::string file = gould_file(gould_fields(24, 6, 1), two_pixels);
    for (const char* name : names) {
        const std::string dir = temp_dir();
        ASSERT_TRUE(write_file(dir + "/" + name, file)) << name;
        RunOptions options;
        // The name is given relative to this folder, so the argument is the name alone and must
        // come back unchanged in a report.
        options.cwd = dir;
        const RunResult found = run_program({name}, options);
        EXPECT_EQ(found.out, ppm(2, 1, two_pixels)) << name;
        EXPECT_EQ(found.err, "") << name;
        EXPECT_EQ(found.status, 0) << name;

        // Keeps the script of the name, so the error path has to handle the same characters as the
        // successful one.
        const std::string missing = std::string("missing ") + name;
        const RunResult not_found = run_program({missing}, options);
        EXPECT_EQ(not_found.out, "") << name;
        EXPECT_EQ(not_found.err, report_on(missing, "cannot open '" + missing + "': " + system_says(ENOENT))) << name;
        EXPECT_EQ(not_found.status, 1) << name;
    }
}

// Paths beyond Windows' MAX_PATH of 260 characters: a Gould file over 400
// characters deep, named whole and from a folder part of the way down, and
// an output file beside it.
TEST(Input, LongPathsOpenAndAreReportedAsGiven)
{
    const std::string top = temp_dir();
    std::string relative;
    for (const char part : {'p', 'q', 'r', 's'}) {
        // Four parts of 100 characters and a slash make 404 characters. Each part stays within the
        // usual limit of 255 for a single name; only the whole path is long.
        relative += std::string(100, part) + "/";
        // mkdir makes one folder and needs its parent, so the path is created level by level as it
        // grows.
        ASSERT_EQ(mkdir((top + "/" + relative).c_str(), 0700), 0);
    }
    const std::string file = gould_file(gould_fields(24, 6, 1), two_pixels);
    ASSERT_TRUE(write_file(top + "/" + relative + "scan.gould", file));
    RunOptions options;
    options.cwd = top;
    // First the full path, then the same file relative to top, which is the program's current
    // folder. The empty base makes the second form.
    for (const std::string& base : {top + "/", std::string()}) {
        const std::string name = base + relative + "scan.gould";
        const RunResult found = run_program({name}, options);
        EXPECT_EQ(found.out, ppm(2, 1, two_pixels)) << name.size();
        EXPECT_EQ(found.err, "") << name.size();
        EXPECT_EQ(found.status, 0) << name.size();

        const std::string output = base + relative + "scan.ppm";
        const RunResult written = run_program({name, "-o", output}, options);
        EXPECT_EQ(written.err, "") << name.size();
        EXPECT_EQ(written.status, 0) << name.size();
        // Read through top in both rounds, since the test's own current folder is not the
        // program's. In the second round the image of the first is already there, so the run must
        // also succeed over an existing output file.
        EXPECT_EQ(read_file(top + "/" + relative + "scan.ppm"), ppm(2, 1, two_pixels)) << name.size();

        const std::string missing = base + relative + "missing.gould";
        const RunResult not_found = run_program({missing}, options);
        EXPECT_EQ(not_found.err, report_on(missing, "cannot open '" + missing + "': " + system_says(ENOENT)));
        EXPECT_EQ(not_found.status, 1);
    }
}

TEST(Input, DirectoryIsReported)
{
    const std::string path = temp_dir();
    const RunResult result = run_program({path});
    EXPECT_EQ(result.out, "");
    // A folder is reported like a file that cannot be opened, with a hint at the option that would
    // take it.
    EXPECT_EQ(result.err, report_on(path, "cannot open '" + path + "': Is a directory (-r converts the files in it)"));
    EXPECT_EQ(result.status, 1);
}

TEST(Output, PlainFormOfAnImageLargerThanTheBuffers)
{
    // 700 columns and 120 rows make 252000 samples, each up to three digits and a separator in the
    // plain form.
    const size_t cols = 700;
    const size_t rows = 120;
    const std::string data = varied_bytes(cols * rows * 3);
    const std::string samples = samples_of(data, cols * rows, 3);
    std::string expected = "P3\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n";
    for (size_t row = 0; row < rows; ++row) {
        for (size_t col = 0; col < cols; ++col) {
            for (size_t k = 0; k < 3; ++k) {
                // char may be signed, and then 0xFF would be written as -1; the cast gives 255.
                const unsigned char sample = static_cast<unsigned char>(samples[(row * cols + col) * 3 + k]);
                expected += std::to_string(sample);
                // A line ends after the blue sample of each fifth pixel and of the row's last one.
                // Here column 699 is both, and it must give one newline, not an empty line as
                // well.
                expected += k == 2 && (col % 5 == 4 || col == cols - 1) ? "\n" : " ";
            }
        }
    }
    const std::string file = gould_file(gould_fields(24, cols * 3, rows), data);
    const RunResult result = run_program({"--plain", temp_file(file)});
    EXPECT_TRUE(result.out == expected) << result.out.size() << " bytes out, " << expected.size()
                                        << " expected";
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(Output, FullDiskIsAFailure)
{
    // Large enough to overflow any stream buffer before the close.
    const std::string file = gould_file(gould_fields(8, 1000, 100), std::string(100000, 'p'));
    for (const bool plain : {false, true}) {
        RunOptions options;
        // A Linux device on which every write fails with ENOSPC, so a full disk can be had without
        // filling one.
        options.stdout_path = "/dev/full";
        // The path stays first and --plain is added after it, so args[0] is the name to expect in
        // the report for both forms.
        std::vector<std::string> args = {temp_file(file)};
        if (plain) {
            args.push_back("--plain");
        }
        const RunResult result = run_program(args, options);
        EXPECT_EQ(result.err, report_on(args[0], "cannot write output: " + system_says(ENOSPC))) << plain;
        EXPECT_EQ(result.status, 1) << plain;
    }
}

// The image is 14 bytes, 11 of header and 3 of pixel, and can wait in a stream's buffer without an
// error. The failure may then show only when the buffer is flushed or the stream closed, so the
// program has to check that step too.
TEST(Output, FullDiskIsAFailureEvenForATinyImage)
{
    RunOptions options;
    options.stdout_path = "/dev/full";
    const std::string input = temp_file(gould_file(gould_fields(8, 1, 1), "z"));
    const RunResult result = run_program({input}, options);
    EXPECT_EQ(result.err, report_on(input, "cannot write output: " + system_says(ENOSPC)));
    EXPECT_EQ(result.status, 1);
}

TEST(Output, HelpAndInfoIntoAFullDiskAreFailures)
{
    const std::string file = temp_file(gould_file(gould_fields(8, 1, 1), "z"));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--info", file}}) {
        RunOptions options;
        options.stdout_path = "/dev/full";
        const RunResult result = run_program(args, options);
        // The report names no file, even for --info with one: what failed is the output of the
        // whole run, not the reading of that input.
        EXPECT_EQ(result.err, report("cannot write output: " + system_says(ENOSPC))) << args[0];
        EXPECT_EQ(result.status, 1) << args[0];
    }
}

} // namespace

namespace {

// Every option that --help lists has its entry in the manual page, and the
// page's synopsis has the operand.
TEST(Docs, ManualPageAgreesWithHelp)
{
    const std::string page = read_file(std::string(GOULD2PPM_SOURCE_DIR) + "/docs/gould2ppm.1");
    // Stops here if the page gave no text, as the comparison of options further down would then
    // say little.
    ASSERT_FALSE(page.empty());
    EXPECT_NE(page.find(".RI [ gouldfile ]"), std::string::npos);

    // The options of --help, each "-o, --output" or "--plain" as a line of
    // its own begins with it.
    const RunResult help = run_program({"--help"});
    // Sets, so the help and the manual may list their options in different orders.
    std::set<std::string> helped;
    for (size_t at = 0; (at = help.out.find("\n  -", at)) != std::string::npos;) {
        // Skips the newline and the two spaces, so start is at the option's first dash.
        const size_t start = at + 3;
        // An entry ends at a space, but "-o, --output" has one inside. When a comma and a space
        // follow the two characters of a short option, the search starts after them, so the end is
        // the space behind "--output".
        const size_t end = help.out.find(' ', help.out.compare(start + 2, 2, ", ") == 0 ? start + 4 : start);
        helped.insert(help.out.substr(start, end - start));
        at = end;
    }
    // The manual's entries: a tagged paragraph whose tag is an option,
    // ".B \-\-plain" or ".BR \-o ", " \-\-output".
    std::set<std::string> entries;
    for (size_t at = 0; (at = page.find(".TP\n.B", at)) != std::string::npos;) {
        // The first space after the match ends the macro's name, .B or .BR, so the tag begins
        // right after it.
        const size_t start = page.find(' ', at) + 1;
        const size_t end = page.find('\n', start);
        // Its escapes and quotes taken away: \-o ", " \-\-output is -o, --output.
        std::string entry;
        const std::string tag = page.substr(start, end - start);
        for (size_t i = 0; i < tag.size(); ++i) {
            if (tag.compare(i, 2, "\\-") == 0) {
                entry += '-';
                // Steps over the dash of the escape, which has just been added and would otherwise
                // be added twice.
                ++i;
            } else if (tag[i] != '"' && !(tag[i] == ' ' && (entry.empty() || entry.back() == ' '))) {
                // Spaces at the start and repeated ones are dropped, quotes too. From \-o ", "
                // \-\-output this leaves "-o , --output", with a space before the comma.
                entry += tag[i];
            }
        }
        for (size_t comma; (comma = entry.find(" ,")) != std::string::npos;) {
            // Removes the space and leaves the comma, so "-o , --output" becomes "-o, --output",
            // the spelling that --help uses.
            entry.erase(comma, 1);
        }
        // Tagged paragraphs can describe things other than options; a tag that does not begin with
        // a dash is left out.
        if (!entry.empty() && entry[0] == '-') {
            entries.insert(entry);
        }
        at = end;
    }
    // Equality works both ways: an option that only --help lists fails, and so does an entry that
    // only the manual has.
    EXPECT_EQ(entries, helped) << help.out;
}

} // namespace
