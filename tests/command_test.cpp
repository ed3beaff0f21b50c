// The command as a person meets it: --info on Gould files, and a terminal,
// which takes no raw image and types no Gould file.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/process.h"

namespace {




struct InfoCase {
    const char* name;
    std::vector<std::string> files; // Gould files, named in this order
    std::string out;                // % is each file's name, in turn
    std::string err;                // the same
    int status;
};

// Replaces each % in text by the next of names.
std::string with_names(std::string text, const std::vector<std::string>& names)
{
    size_t next = 0;
    for (size_t at = text.find('%'); at != std::string::npos && next < names.size(); at = text.find('%', at)) {
        text.replace(at, 1, names[next]);
        at += names[next++].size();
    }
    return text;
}

TEST(Info, TellsWhatEachFileHolds)
{
    const std::string rgb = gould_file(gould_fields(24, 300, 2), std::string(600, 'p'));
    const InfoCase cases[] = {
        {"complete", {rgb}, "%: 100 x 2, 24 bits per pixel, RGB, 1 header block, 600 bytes of pixel data, complete\n",
         "", 0},
        {"truncated", {gould_file(with_blocks(gould_fields(8, 40, 10), 3), std::string(150, 'g'))},
         "%: 40 x 10, 8 bits per pixel, gray, 3 header blocks, 400 bytes of pixel data, truncated: 150 of 400 bytes\n",
         "", 1},
        {"short_header", {rgb.substr(0, 300)}, "", "gould2ppm: %: cannot read gould header\n", 1},
        {"short_second_block", {gould_file(with_blocks(gould_fields(24, 3, 1), 2)).substr(0, 700)}, "",
         "gould2ppm: %: cannot read gould header(2nd)\n", 1},
        {"no_bits_per_pixel", {gould_file(gould_fields(0, 3, 1))}, "",
         "gould2ppm: %: gould header has 0 bits per pixel\n", 1},
        {"color_type_0_with_pixels", {gould_file(gould_fields(4, 2, 3), "abc")},
         "%: 4 x 3, 4 bits per pixel, color type 0, 1 header block, 0 bytes of pixel data, incorrect color type\n",
         "", 1},
        {"empty_no_rows", {gould_file(gould_fields(24, 30, 0))},
         "%: 10 x 0, 24 bits per pixel, RGB, 1 header block, 0 bytes of pixel data, empty\n", "", 0},
        {"empty_no_columns_of_color_type_0", {gould_file(gould_fields(4, 0, 3))},
         "%: 0 x 3, 4 bits per pixel, color type 0, 1 header block, 0 bytes of pixel data, empty\n", "", 0},
        {"one_bit", {gould_file(with_fallback(gould_fields(1, 1, 1), 1), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF")},
         "%: 8 x 1, 1 bit per pixel, gray, 1 header block, 8 bytes of pixel data, complete\n", "", 0},
        {"two_byte_and_extra_bytes", {gould_file(gould_fields(16, 4, 1), "abcdefgh")},
         "%: 2 x 1, 16 bits per pixel, two-byte, 1 header block, 4 bytes of pixel data, complete\n", "", 0},
        {"several_files_one_damaged", {rgb, rgb.substr(0, 100), rgb},
         "%: 100 x 2, 24 bits per pixel, RGB, 1 header block, 600 bytes of pixel data, complete\n"
         "%: 100 x 2, 24 bits per pixel, RGB, 1 header block, 600 bytes of pixel data, complete\n",
         "gould2ppm: %: cannot read gould header\n", 1},
    };
    for (const InfoCase& c : cases) {
        std::vector<std::string> args = {"--info"};
        std::vector<std::string> names;
        for (const std::string& file : c.files) {
            names.push_back(temp_file(file, "gould"));
            args.push_back(names.back());
        }
        std::vector<std::string> out_names = names;
        std::vector<std::string> err_names = names;
        if (c.files.size() == 3) { // the damaged one is the second
            out_names = {names[0], names[2]};
            err_names = {names[1]};
        }
        const RunResult result = run_program(args);
        EXPECT_EQ(result.out, with_names(c.out, out_names)) << c.name;
        EXPECT_EQ(result.err, with_names(c.err, err_names)) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

TEST(Info, ReadsStandardInputAndReportsWhatCannotBeOpened)
{
    const std::string file = gould_file(gould_fields(24, 6, 2), "abcdef");
    const std::string line = "-: 2 x 2, 24 bits per pixel, RGB, 1 header block, 12 bytes of pixel data, "
                             "truncated: 6 of 12 bytes\n";
    for (const StdinKind kind : {StdinKind::file, StdinKind::pipe}) {
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"--info"}, {"--info", "-"}}) {
            RunOptions options;
            options.stdin_kind = kind;
            options.stdin_data = file;
            const RunResult result = run_program(args, options);
            EXPECT_EQ(result.out, line) << args.size();
            EXPECT_EQ(result.status, 1) << args.size();
        }
    }
    const RunResult missing = run_program({"--info", "no such.gould"});
    EXPECT_EQ(missing.err, report_on("no such.gould", "cannot open 'no such.gould': " + system_says(ENOENT)));
    EXPECT_EQ(missing.status, 1);
    // An empty name (an unset variable) is no file, for --info and for one
    // conversion as for a batch, and never the current folder.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--info", ""}, {""}, {"-o", "x.ppm", ""}}) {
        RunOptions options;
        options.cwd = temp_dir();
        const RunResult empty = run_program(args, options);
        EXPECT_EQ(empty.err, report("cannot convert '': empty file name")) << args.size();
        EXPECT_EQ(empty.out, "") << args.size();
        EXPECT_EQ(empty.status, 1) << args.size();
        EXPECT_EQ(list_dir(options.cwd), std::vector<std::string>{}) << args.size();
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--info", "--plain", "a.gould"}, {"--info", "--info", "a.gould"}}) {
        const RunResult other = run_program(args);
        EXPECT_EQ(other.err, report(args[1] == "--plain" ? "option '--plain' does not go with --info"
                                                         : "option '--info' given more than once") +
                                 usage_report)
            << args[1];
        EXPECT_EQ(other.status, 2) << args[1];
    }
}

// A command line in bash with the program as $G, run by script(1) on a
// terminal of its own; its status, and what the terminal showed.
struct TerminalRun {
    int status;
    std::string shown;
};

TerminalRun on_terminal(const std::string& command, const std::string& dir)
{
    const std::string shown = dir + "/terminal.txt";
    const std::string line = "cd '" + dir + "' && G='" + program_under_test() + "' script -qec '" + command +
                             "' /dev/null > '" + shown + "' 2>&1 < /dev/null";
    const int status = system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(shown)};
}

TEST(Terminal, TakesNoRawImageAndTypesNoGouldFile)
{
    if (under_launcher()) {
        GTEST_SKIP() << "a POSIX terminal";
    }
    struct TerminalCase {
        const char* name;
        const char* command; // in a folder that holds scan.gould
        int status;
        const char* shown; // what the terminal shows, in part
        bool makes_out;    // out.ppm is written
    };
    const TerminalCase cases[] = {
        {"raw_ppm_refused", "\"$G\" scan.gould", 1,
         "gould2ppm: standard output is a terminal: write the image to a file with -o FILE or >", false},
        {"png_refused", "\"$G\" --format png scan.gould", 1, "standard output is a terminal", false},
        {"plain_text_goes", "\"$G\" --plain scan.gould", 0, "P3", false},
        {"output_file_goes", "\"$G\" scan.gould -o out.ppm", 0, "", true},
        {"redirection_goes", "\"$G\" scan.gould > out.ppm", 0, "", true},
        {"no_file_from_the_terminal", "\"$G\" > out.ppm", 2,
         "gould2ppm: standard input is a terminal: name a gould file, or redirect one with <", true},
        {"dash_from_the_terminal", "\"$G\" - -o out.ppm", 2, "usage: gould2ppm [gouldfile]", false},
        {"redirected_input_goes", "\"$G\" < scan.gould > out.ppm", 0, "", true},
        {"help_goes", "\"$G\" -h", 0, "usage: gould2ppm [gouldfile]", false},
        {"info_goes", "\"$G\" --info scan.gould", 0, "scan.gould: 2 x 1, 24 bits per pixel", false},
        {"info_with_no_file_from_the_terminal", "\"$G\" --info", 2,
         "gould2ppm: standard input is a terminal: name a gould file, or redirect one with <", false},
        // The files done, their share of the bytes (with the rate and the
        // time left once a second has passed), and the file at hand.
        {"batch_shows_its_progress", "\"$G\" --batch scan.gould bad.gould", 1, "\r[1/2] 0% scan.gould", false},
        {"batch_clears_its_progress_before_a_report", "\"$G\" --batch scan.gould bad.gould", 1,
         " \rgould2ppm: bad.gould: gould pixel data ends early", false},
        // The last thing the terminal shows: the line cleared, and the
        // summary of a batch that went well too.
        {"batch_clears_its_progress_at_the_end", "\"$G\" --batch scan.gould", 0,
         "\r[1/1] 0% scan.gould\r                   \rgould2ppm: 1 file converted", false},
    };
    for (const TerminalCase& c : cases) {
        const std::string dir = temp_dir();
        ASSERT_TRUE(write_file(dir + "/scan.gould", gould_file(gould_fields(24, 6, 1), "\x01\x02\x03\x04\x05\x06")));
        ASSERT_TRUE(write_file(dir + "/bad.gould", gould_file(gould_fields(24, 6, 2), "\x01\x02")));
        const TerminalRun run = on_terminal(c.command, dir);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.shown;
        EXPECT_NE(run.shown.find(c.shown), std::string::npos) << c.name << ": " << run.shown;
        const bool made = !read_file(dir + "/out.ppm").empty();
        EXPECT_EQ(made, c.makes_out && c.status == 0) << c.name;
        if (std::string(c.name) == "batch_clears_its_progress_at_the_end") {
            const std::string last = "\r                   \rgould2ppm: 1 file converted\r\n";
            EXPECT_EQ(run.shown.substr(run.shown.size() - std::min(run.shown.size(), last.size())), last)
                << run.shown;
        }
    }
    // -q: only the reports, on a terminal too.
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/scan.gould", gould_file(gould_fields(24, 6, 1), "\x01\x02\x03\x04\x05\x06")));
    const TerminalRun quiet = on_terminal("\"$G\" -q --batch scan.gould", dir);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.shown.find("[1/1]"), std::string::npos) << quiet.shown;
    EXPECT_EQ(quiet.shown.find("converted"), std::string::npos) << quiet.shown;
}

// A name is never a command to the terminal, and a report is always one
// line: what a name holds that is no text is escaped, and the progress line
// fits the terminal's width, a long name losing its middle.
TEST(Terminal, NamesCannotSteerIt)
{
    if (under_launcher()) {
        GTEST_SKIP() << "a POSIX terminal";
    }
    const std::string dir = temp_dir();
    const std::string damaged = gould_file(gould_fields(24, 6, 2), "\x01\x02");
    const std::string escape = "esc\033[7mrev.gould";
    const std::string newline = "new\nline.gould";
    const std::string long_name = std::string(60, 'a') + "-middle-" + std::string(60, 'z') + ".gould";
    for (const std::string& name : {escape, newline, long_name}) {
        ASSERT_TRUE(write_file(dir + "/" + name, damaged));
    }
    const std::string escaped_escape = "esc\\033[7mrev.gould";
    const std::string escaped_newline = "new\\nline.gould";
    const std::string early = ": gould pixel data ends early in row 1 of 2\n";

    // Into a file: one line a report.
    RunOptions options;
    options.cwd = dir;
    const RunResult logged = run_program({"--batch", escape, newline, "-v"}, options);
    EXPECT_EQ(logged.err, "gould2ppm: " + escaped_escape + early + "gould2ppm: " + escaped_newline + early +
                              report("2 of 2 files not converted"));
    const RunResult info = run_program({"--info", newline, "--", "-x\x9b.gould"}, options);
    EXPECT_EQ(info.out, escaped_newline + ": 2 x 2, 24 bits per pixel, RGB, 1 header block, 12 bytes of pixel "
                                          "data, truncated: 2 of 12 bytes\n");
    EXPECT_EQ(info.err, "gould2ppm: -x\\233.gould: cannot open '-x\\233.gould': No such file or directory\n");

    // On a terminal of 40 columns: the first file's line, which is always
    // drawn (the next wait a fifth of a second).
    const TerminalRun run = on_terminal("stty cols 40; \"$G\" --batch esc*.gould new*.gould a*.gould", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.shown.find("\033[7m"), std::string::npos) << run.shown;
    EXPECT_NE(run.shown.find("\r[1/3] 0% " + escaped_escape), std::string::npos) << run.shown;
    EXPECT_NE(run.shown.find("gould2ppm: " + escaped_newline + early.substr(0, early.size() - 1)),
              std::string::npos)
        << run.shown;
    const TerminalRun long_first = on_terminal("stty cols 40; \"$G\" --batch a*.gould esc*.gould", dir);
    const size_t last = long_first.shown.find("\r[1/2] ");
    ASSERT_NE(last, std::string::npos) << long_first.shown;
    const std::string line = long_first.shown.substr(last + 1, long_first.shown.find('\r', last + 1) - last - 1);
    EXPECT_EQ(line.size(), 39u) << line;
    EXPECT_EQ(line.compare(0, 21, "[1/2] 0% aaaaaaaaaaaa"), 0) << line;
    EXPECT_NE(line.find("..."), std::string::npos) << line;
    EXPECT_EQ(line.compare(line.size() - 8, 8, "zz.gould"), 0) << line;
}

} // namespace

namespace {

// One reading of the command line for every mode: an option that takes a
// value takes the next argument, whatever it looks like, and means the
// same in each mode.
TEST(CommandLine, ValueIsTheNextArgumentInEveryMode)
{
    const std::string scan = gould_file(gould_fields(24, 6, 1), "\x01\x02\x03\x04\x05\x06");
    const std::string ppm = "P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06";
    const std::vector<std::string> names = {"--plain", "--format", "--max-pixels", "--batch", "-b",
                                            "--output-dir", "-O", "-v", "--verbose", "--info", "--help",
                                            "-h", "--version", "-V", "--explorer", "--", "-o"};
    for (const std::string& name : names) {
        const std::string dir = temp_dir();
        ASSERT_TRUE(write_file(dir + "/scan.gould", scan));
        RunOptions options;
        options.cwd = dir;
        // A conversion: the option's name is the file written.
        const RunResult single = run_program({"scan.gould", "-o", name}, options);
        EXPECT_EQ(single.err, "") << name;
        EXPECT_EQ(single.status, 0) << name;
        EXPECT_EQ(read_file(dir + "/" + name), ppm) << name;
        // A batch and --info take -o as an option they refuse, whatever
        // its value, and write nothing.
        const RunResult batch = run_program({"--batch", "scan.gould", "-o", name}, options);
        EXPECT_EQ(batch.err, report("option '--output' does not go with --batch: each file has an image of its own") +
                                 batch_usage_report)
            << name;
        const RunResult info = run_program({"--info", "scan.gould", "-o", name}, options);
        EXPECT_EQ(info.err, report("option '--output' does not go with --info") + usage_report) << name;
        EXPECT_EQ(info.out, "") << name;
        EXPECT_EQ(list_dir(dir), (std::vector<std::string>{name, "scan.gould"})) << name;
    }
    // Each mode is what its own option says, wherever it stands.
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/scan.gould", scan));
    RunOptions options;
    options.cwd = dir;
    const RunResult info_last = run_program({"scan.gould", "--info"}, options);
    EXPECT_EQ(info_last.status, 0);
    EXPECT_EQ(info_last.out.compare(0, 18, "scan.gould: 2 x 1,"), 0) << info_last.out;
    const RunResult batch_last = run_program({"scan.gould", "--batch"}, options);
    EXPECT_EQ(batch_last.status, 0) << batch_last.err;
    EXPECT_EQ(read_file(dir + "/scan.ppm"), ppm);
    const RunResult format_value = run_program({"scan.gould", "--format", "--batch"}, options);
    EXPECT_EQ(format_value.err, report("invalid --format '--batch': not ppm or png") + usage_report);
    const RunResult explorer_later = run_program({"scan.gould", "--explorer"}, options);
    EXPECT_EQ(explorer_later.err, report("option '--explorer' comes first, before the files") + usage_report);
}

} // namespace
