// The program on its home platform, under wine: the wildcards that cmd
// leaves to it, names that differ in case, device names that are files
// when the program reaches them by their \\?\ form, and the Explorer
// window only where Explorer started it.  A new -o FILE appears only whole
// on every system.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/process.h"

namespace {


std::string good(uint32_t seed)
{
    return gould_file(gould_fields(24, 30, 7), varied_bytes(30 * 7, seed));
}

// What the program writes for one file on its own.
std::string single(const std::string& gould)
{
    return run_program({temp_file(gould, "gould")}).out;
}

// Wildcards are the program's to expand on Windows, once it knows which
// arguments are files: what they find is never an option, and a quoted
// argument is a pattern too, since no Windows name holds * or ?.
TEST(Windows, WildcardsNameFilesOnly)
{
    if (!under_launcher()) {
        GTEST_SKIP() << "the shell expands them here";
    }
    struct WildcardCase {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::string> images; // made, each of the file of its name
    };
    const WildcardCase cases[] = {
        {"name_that_starts_with_a_dash", {"--batch", "*.gould"}, 0, "", {"-dash.ppm", "b.ppm"}},
        {"every_component", {"--batch", "*\\*.gould"}, 0, "", {"sub1\\c.ppm", "sub2\\d.ppm"}},
        {"question_mark_and_slash", {"--batch", "sub?/?.gould"}, 0, "", {"sub1\\c.ppm", "sub2\\d.ppm"}},
        {"no_match", {"--batch", "b.gould", "x*.gould"}, 1,
         report("no file matches 'x*.gould'") + report("1 of 2 files not converted"), {"b.ppm"}},
        // Wine quotes an argument that holds a space, as cmd passes the
        // quotes of one that was quoted: a pattern still.
        {"quoted", {"--batch", "* b.gould"}, 0, "", {"a b.ppm"}},
        {"quoted_folder_with_a_space", {"--batch", "sub 3\\*.gould"}, 0, "", {"sub 3\\e.ppm"}},
        {"one_conversion", {"b*.gould", "-o", "one.ppm"}, 0, "", {"one.ppm"}},
        {"one_conversion_of_two_files", {"*.gould", "-o", "one.ppm"}, 2,
         report("unexpected argument 'a b.gould'") + usage_report, {}},
        {"one_conversion_of_none", {"x*.gould"}, 1, report("no file matches 'x*.gould'"), {}},
    };
    for (const WildcardCase& c : cases) {
        const std::string dir = temp_dir();
        make_dirs(dir + "/sub1");
        make_dirs(dir + "/sub2");
        ASSERT_TRUE(write_file(dir + "/-dash.gould", good(1)));
        ASSERT_TRUE(write_file(dir + "/b.gould", good(2)));
        ASSERT_TRUE(write_file(dir + "/a b.gould", good(5)));
        ASSERT_TRUE(write_file(dir + "/sub1/c.gould", good(3)));
        ASSERT_TRUE(write_file(dir + "/sub2/d.gould", good(4)));
        make_dirs(dir + "/sub 3");
        ASSERT_TRUE(write_file(dir + "/sub 3/e.gould", good(6)));
        RunOptions options;
        options.cwd = dir;
        const RunResult result = run_program(c.args, options);
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        for (std::string image : c.images) {
            std::replace(image.begin(), image.end(), '\\', '/');
            const std::string source = image == "one.ppm" ? "b.gould" : image.substr(0, image.size() - 4) + ".gould";
            EXPECT_EQ(read_file(dir + "/" + image), single(read_file(dir + "/" + source))) << c.name << ": " << image;
        }
    }
    // --info takes them too.
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/-dash.gould", good(1)));
    RunOptions options;
    options.cwd = dir;
    const RunResult info = run_program({"--info", "*.gould"}, options);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.compare(0, 19, "-dash.gould: 10 x 7"), 0) << info.out;
    // A pattern that matches nothing is reported as itself, not as the
    // file before it.
    ASSERT_TRUE(write_file(dir + "/b.gould", good(2)));
    const RunResult unmatched = run_program({"--info", "b.gould", "q*.gould"}, options);
    EXPECT_EQ(unmatched.err, report("no file matches 'q*.gould'"));
    EXPECT_EQ(unmatched.status, 1);
}

// Names that differ only in case are one file on Windows: two files whose
// images would be those are planned as one image.
// A list that cmd's dir /b > list.txt writes is in the console's code page,
// not UTF-8: it is read in that page, with a note that names it.
TEST(Windows, ListsInTheConsolesCodePage)
{
    if (!under_launcher()) {
        GTEST_SKIP() << "POSIX names are bytes";
    }
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/caf\u00E9.gould", good(1)));
    // "café.gould" in the code pages of the Western consoles (437, 850):
    // é is 0x82 in both.
    ASSERT_TRUE(write_file(dir + "/list.txt", "caf\x82.gould\r\n"));
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program({"--batch", "--dry-run", "--files-from", "list.txt"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "caf\u00E9.gould -> caf\u00E9.ppm\n");
    const std::string note = "gould2ppm: list.txt: read in the console's code page ";
    EXPECT_EQ(result.err.compare(0, note.size(), note), 0) << result.err;
}

// Reports written to a file are Windows text: each line ends in CR LF.
TEST(Windows, ReportsIntoAFileEndTheirLinesWithCrLf)
{
    if (!under_launcher()) {
        GTEST_SKIP() << "POSIX text ends its lines with LF";
    }
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/bad.gould", good(1).substr(0, 600)));
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program({"--batch", "bad.gould", "missing.gould"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.raw_err, "gould2ppm: missing.gould: cannot open 'missing.gould': " + system_says(ENOENT) + "\r\n"
                              "gould2ppm: bad.gould: gould pixel data ends early in row 3 of 7\r\n"
                              "gould2ppm: 2 of 2 files not converted\r\n");
}

TEST(Windows, NamesThatDifferInCaseAreOneImage)
{
    if (!under_launcher()) {
        GTEST_SKIP() << "names in any case are one file on Windows only";
    }
    const std::string dir = temp_dir();
    make_dirs(dir + "/d1");
    make_dirs(dir + "/d2");
    make_dirs(dir + "/out");
    ASSERT_TRUE(write_file(dir + "/d1/Scan.gould", good(1)));
    ASSERT_TRUE(write_file(dir + "/d2/scan.gould", good(2)));
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program({"--batch", "-v", "-O", "out", "d1\\Scan.gould", "d2\\scan.gould"}, options);
    // The plan's report comes before any image is written.
    EXPECT_EQ(result.err, report_on("d2\\scan.gould",
                                    "not converted: its image 'out\\scan.ppm' is the image of 'd1\\Scan.gould'") +
                              "d1\\Scan.gould -> out\\Scan.ppm\n" + report("1 of 2 files not converted"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_dir(dir + "/out"), std::vector<std::string>{"Scan.ppm"});
    EXPECT_EQ(read_file(dir + "/out/Scan.ppm"), single(good(1)));
}

// An -o name is taken as Windows makes it, its trailing dots and spaces
// dropped: its format is the one that the file made says, and NUL. is the
// device NUL, as cmd's > NUL. takes it.
TEST(Windows, OutputNameIsTheNameWindowsMakes)
{
    if (!under_launcher()) {
        GTEST_SKIP() << "names that Windows changes";
    }
    const std::string gould = good(1);
    const std::string png = run_program({"--format", "png", temp_file(gould, "gould")}).out;
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::vector<std::string> made;  // the files there afterwards
        std::string image;              // the bytes of the first, when one is made
    };
    const Case cases[] = {
        {{"-o", "x.png."}, 0, "", {"x.png"}, png},
        {{"-o", "x.png "}, 0, "", {"x.png"}, png},
        {{"-o", "x.png. ."}, 0, "", {"x.png"}, png},
        {{"--format", "png", "-o", "y.ppm."}, 2,
         report("cannot write 'y.ppm.': its name says ppm, but the image is png"), {}, ""},
        {{"-o", "NUL."}, 0, "", {}, ""},
    };
    for (const Case& c : cases) {
        const std::string dir = temp_dir();
        ASSERT_TRUE(write_file(dir + "/scan.gould", gould));
        RunOptions options;
        options.cwd = dir;
        std::vector<std::string> args = {"scan.gould"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult result = run_program(args, options);
        const std::string said = c.args[c.args.size() - 1];
        EXPECT_EQ(result.status, c.status) << said;
        EXPECT_EQ(result.err, c.err) << said;
        std::vector<std::string> made = c.made;
        made.insert(made.begin(), "scan.gould");
        std::sort(made.begin(), made.end());
        EXPECT_EQ(list_dir(dir), made) << said;
        if (!c.image.empty()) {
            EXPECT_EQ(read_file(dir + "/" + c.made[0]), c.image) << said;
        }
    }
}

// Files named as Windows names its devices, or with a trailing dot or
// space: reached by their \\?\ form, each is a file, converted into an
// image of its own name, and none waits on a device.  Wine maps some of
// these names to its devices even in that form; those are left out.
TEST(Windows, DeviceNamesAreFiles)
{
    if (!under_launcher()) {
        GTEST_SKIP() << "device names are Windows'";
    }
    const std::vector<std::pair<std::string, std::string>> names = {
        {"aux.gould", "aux.ppm"},   {"com1.gould", "com1.ppm"}, {"nul.gould", "nul.ppm"},
        {"con.gould", "con.ppm"},   {"prn.gould", "prn.ppm"},   {"lpt1.gould", "lpt1.ppm"},
        {"enddot.", "enddot.ppm"},  {"scan2.gould ", "scan2.ppm"},
    };
    const std::string dir = temp_dir();
    std::vector<std::string> args = {"--batch"};
    std::vector<std::string> expected;
    for (size_t i = 0; i < names.size(); ++i) {
        ASSERT_TRUE(write_file(dir + "/" + names[i].first, good(static_cast<uint32_t>(10 + i))));
        args.push_back(names[i].first);
        expected.push_back(names[i].first);
        expected.push_back(names[i].second);
    }
    std::sort(expected.begin(), expected.end());
    RunOptions options;
    options.cwd = dir;
    options.timeout_seconds = 60;
    const RunResult result = run_program(args, options);
    EXPECT_NE(result.status, timed_out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(list_dir(dir), expected);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(read_file(dir + "/" + names[i].second), single(good(static_cast<uint32_t>(10 + i))))
            << names[i].second;
    }
}

// Started in a console of its own (from a terminal under wine; on Windows,
// by a program that makes a new console), with an option among its
// arguments: a person or a script ran it, not Explorer, so it converts as
// asked and ends, never waiting for Enter.
TEST(Windows, ExplorerWindowOnlyForExplorer)
{
    if (!under_launcher()) {
        GTEST_SKIP() << "Explorer is Windows'";
    }
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/scan.gould", good(1)));
    const char* launcher = getenv("GOULD2PPM_LAUNCHER");
    const std::string command = "cd '" + dir + "' && timeout -s KILL 300 script -qec \"" + launcher + " '" +
                                program_under_test() + "' scan.gould -o x.ppm\" /dev/null > terminal.txt 2>&1 < /dev/null";
    const int status = system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir + "/terminal.txt");
    EXPECT_EQ(read_file(dir + "/x.ppm"), single(good(1)));
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"scan.gould", "terminal.txt", "x.ppm"}));
    // Files alone, as Explorer passes them: the window converts them into
    // PNG images and waits for Enter, which the terminal gets every two
    // seconds until the program has ended.
    const std::string dropped = "cd '" + dir + "' && (for i in $(seq 150); do sleep 2; printf '\\r' || break; done) | timeout -s KILL 300 script -qec \"" +
                                launcher + " '" + program_under_test() + "' scan.gould\" /dev/null > terminal.txt 2>&1";
    const int dropped_status = system(dropped.c_str());
    EXPECT_TRUE(WIFEXITED(dropped_status) && WEXITSTATUS(dropped_status) == 0) << read_file(dir + "/terminal.txt");
    // (wine's console draws the rest of the window's text a letter at a time)
    EXPECT_NE(read_file(dir + "/terminal.txt").find("1 file converted"), std::string::npos)
        << read_file(dir + "/terminal.txt");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"scan.gould", "scan.png", "terminal.txt", "x.ppm"}));
}

} // namespace

// A new -o FILE is not there until the image is whole, while its input is
// still arriving: only its temporary file is.
TEST(OutputFile, NewFileIsNotThereUntilWhole)
{
    const std::string dir = temp_dir();
    const std::string input = gould_file(gould_fields(24, 3000, 200), varied_bytes(600000, 7));
    bool absent_while_written = false;
    RunOptions options;
    options.cwd = dir;
    options.stdin_kind = StdinKind::pipe;
    options.stdin_data = input;
    options.signal_number = SIGWINCH; // ignored: the run goes on
    options.signal_after = 512 + 300000;
    options.finish_after_signal = true;
    options.signal_when = [&] {
        const std::vector<std::string> names = list_dir(dir);
        const bool temp = std::any_of(names.begin(), names.end(),
                                      [](const std::string& n) { return n.find("gould2ppm-") != std::string::npos; });
        absent_while_written = temp && std::find(names.begin(), names.end(), "scan.ppm") == names.end();
        return temp;
    };
    const RunResult result = run_program({"-o", "scan.ppm"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(absent_while_written);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.ppm"});
    EXPECT_EQ(read_file(dir + "/scan.ppm"), single(input));
}
