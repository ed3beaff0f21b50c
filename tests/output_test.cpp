// --output FILE: the image goes to FILE only once it is whole.  Every
// failure leaves FILE as it was and no temporary file beside it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/process.h"

namespace {

const std::string usage_report =
    "usage: gould2ppm [gouldfile]\ntry 'gould2ppm --help' for the options\n";

const std::string old_content = "the old image, which a failure must leave alone\n";

const std::string two_pixels = "\x01\x02\x03\x0A\x0D\x1A";

std::string good_file()
{
    return gould_file(gould_fields(24, 6, 1), two_pixels);
}

const std::string good_image = "P6\n2 1\n255\n" + two_pixels;

std::vector<std::string> list_dir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void make_file(const std::string& path, const std::string& bytes, mode_t mode)
{
    ASSERT_TRUE(write_file(path, bytes)) << path;
    chmod(path.c_str(), mode);
}

mode_t file_mode(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Replaces "@" in args by `input` and "%" by `output`; "-o%" by "-o" and
// the output joined.
std::vector<std::string> fill(const std::vector<std::string>& args, const std::string& input,
                              const std::string& output)
{
    std::vector<std::string> filled;
    for (const std::string& arg : args) {
        std::string word = arg;
        const size_t at = word.find('%');
        if (word == "@") {
            word = input;
        } else if (at != std::string::npos) {
            word.replace(at, 1, output);
        }
        filled.push_back(word);
    }
    return filled;
}

struct SuccessCase {
    const char* name;
    std::vector<std::string> args;
    bool file_before;
};

TEST(OutputFile, HoldsTheImageOnceWhole)
{
    const SuccessCase cases[] = {
        {"short_option_new_file", {"@", "-o", "%"}, false},
        {"long_option_new_file", {"--output", "%", "@"}, false},
        {"long_option_with_equals", {"--output=%", "@"}, false},
        {"short_option_joined", {"-o%", "@"}, false},
        {"replaces_an_existing_file", {"-o", "%", "@"}, true},
        {"option_after_plain_and_double_dash", {"-o", "%", "--", "@"}, true},
    };
    const mode_t old_umask = umask(022);
    for (const SuccessCase& c : cases) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/scan.ppm";
        if (c.file_before) {
            make_file(output, old_content, 0640);
        }
        const RunResult result = run_program(fill(c.args, temp_file(good_file()), output));
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(read_file(output), good_image) << c.name;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.ppm"}) << c.name;
        if (!under_launcher()) {
            // A new file as the shell's > makes it; a replaced one keeps its mode.
            EXPECT_EQ(file_mode(output), c.file_before ? 0640u : 0644u) << c.name;
        }
    }
    umask(old_umask);
}

TEST(OutputFile, DashIsStandardOutput)
{
    for (const char* form : {"-o", "--output"}) {
        const RunResult result = run_program({form, "-", temp_file(good_file())});
        EXPECT_EQ(result.out, good_image) << form;
        EXPECT_EQ(result.err, "") << form;
        EXPECT_EQ(result.status, 0) << form;
    }
}

struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string err;
    bool native_only = false;
    unsigned long long address_space_limit = 0;
    unsigned long long file_size_limit = 0;
};

std::vector<FailureCase> failure_cases()
{
    GouldFields two_blocks = gould_fields(24, 6, 1);
    two_blocks.header_blocks = 2;
    GouldFields huge_row = gould_fields(8, 0, 1);
    huge_row.bytes_per_line_32 = 0xFFFFFFFFu;
    const std::string huge_row_err =
        size_t_is_32_bits() ? report("cannot allocate a row of 4294967295 pixels: too large for this system")
                            : report("out of memory for a row of 4294967295 pixels");
    const std::vector<std::string> convert = {"-o", "%", "@"};
    return {
        {"usage", {"-o", "%", "@", "@"}, good_file(), usage_report},
        {"unknown_option", {"-o", "%", "-x", "@"}, good_file(), report("unknown option '-x'") + usage_report},
        {"output_twice", {"-o", "%", "--output=other.ppm", "@"}, good_file(),
         report("option '--output' given more than once") + usage_report},
        {"missing_input", {"-o", "%", "no such file"}, "",
         report("cannot open 'no such file': No such file or directory")},
        {"short_header", convert, good_file().substr(0, 300), report("cannot read gould header")},
        {"short_second_header_block", convert, gould_file(two_blocks).substr(0, 700),
         report("cannot read gould header(2nd)")},
        {"incorrect_color_type", convert, gould_file(gould_fields(4, 1, 1), "ab"),
         report("incorrect color type")},
        {"over_max_pixels", {"--max-pixels", "1", "-o", "%", "@"}, good_file(),
         report("image of 2 x 1 pixels is over the limit of 1 pixels")},
        {"failed_allocation", convert, gould_file(huge_row, "tiny"), huge_row_err, false, 1ull << 30},
        {"pixel_data_ends_early", convert, gould_file(gould_fields(24, 6, 2), two_pixels),
         report("gould pixel data ends early in row 2 of 2")},
        {"failed_write", convert, gould_file(gould_fields(8, 1000, 100), std::string(100000, 'p')),
         "", true, 0, 1000},
    };
}

TEST(OutputFile, NothingIsPublishedOnAnyFailure)
{
    for (const FailureCase& c : failure_cases()) {
        if (c.native_only && under_launcher()) {
            continue;
        }
        const std::string dir = temp_dir();
        const std::string output = dir + "/scan.ppm";
        make_file(output, old_content, 0640);
        RunOptions options;
        options.cwd = temp_dir();
        options.address_space_limit = c.address_space_limit;
        options.file_size_limit = c.file_size_limit;
        const RunResult result =
            run_program(fill(c.args, temp_file(c.input, "gould"), output), options);
        const std::string err = c.file_size_limit != 0
                                    ? report("cannot write '" + output + "': File too large")
                                    : c.err;
        EXPECT_EQ(result.err, err) << c.name;
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(read_file(output), old_content) << c.name;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.ppm"}) << c.name;
    }
}

TEST(OutputFile, DamagedInputMakesNoFile)
{
    const std::string dir = temp_dir();
    const RunResult result =
        run_program({"-o", dir + "/scan.ppm", temp_file(gould_file(gould_fields(24, 6, 3), "abc"))});
    EXPECT_EQ(result.err, report("gould pixel data ends early in row 1 of 3"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{});
}

TEST(OutputFile, MissingFolderIsReportedBeforeAnyInputIsRead)
{
    RunOptions options;
    options.cwd = temp_dir();
    options.stdin_data = good_file();
    const RunResult result = run_program({"-o", "out/scan.ppm"}, options);
    EXPECT_EQ(result.err, report("cannot write 'out/scan.ppm': No such file or directory"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.stdin_offset, 0);
    EXPECT_EQ(list_dir(options.cwd), std::vector<std::string>{});
}

TEST(OutputFile, FolderIsRefused)
{
    const std::string dir = temp_dir();
    const RunResult result = run_program({"-o", dir, temp_file(good_file())});
    EXPECT_EQ(result.err, report("cannot write '" + dir + "': Is a directory"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{});
}

// Folders that refuse an unprivileged user: one that cannot be written,
// where the temporary file cannot be made, and a sticky one, where another
// user's file cannot be replaced.
TEST(OutputFile, RefusedFolderIsReported)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX permissions";
    }
    struct PermissionCase {
        const char* name;
        mode_t folder_mode;
        std::string err; // after "'<file>': "
    };
    const PermissionCase cases[] = {
        {"read_only_folder", 0555, "cannot write '%': Permission denied"},
        {"sticky_folder_with_another_users_file", 01777, "cannot replace '%': Operation not permitted"},
    };
    const std::string input = temp_file(good_file());
    for (const PermissionCase& c : cases) {
        if (geteuid() != 0 && c.folder_mode == 01777) {
            continue; // needs a file of another user's
        }
        const std::string dir = temp_dir();
        const std::string output = dir + "/scan.ppm";
        make_file(output, old_content, 0644);
        // The unprivileged user must reach the folder and read the input.
        chmod(dir.substr(0, dir.rfind('/')).c_str(), 0755);
        chmod(dir.c_str(), c.folder_mode);
        RunOptions options;
        options.as_nobody = geteuid() == 0;
        const RunResult result = run_program({"-o", output, input}, options);
        chmod(dir.c_str(), 0755);
        std::string err = c.err;
        err.replace(err.find('%'), 1, output);
        EXPECT_EQ(result.err, report(err)) << c.name;
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(read_file(output), old_content) << c.name;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.ppm"}) << c.name;
    }
}

// A device is written into, never replaced: /dev/null, and NUL on Windows.
TEST(OutputFile, DeviceIsWrittenIntoNotReplaced)
{
    std::vector<std::string> devices = {"/dev/null"};
    if (under_launcher()) {
        devices.push_back("NUL");
    }
    for (const std::string& device : devices) {
        RunOptions options;
        options.cwd = temp_dir();
        const RunResult result = run_program({"-o", device, temp_file(good_file())}, options);
        EXPECT_EQ(result.err, "") << device;
        EXPECT_EQ(result.status, 0) << device;
        EXPECT_EQ(list_dir(options.cwd), std::vector<std::string>{}) << device;
        struct stat info;
        ASSERT_EQ(stat("/dev/null", &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode)) << device;
    }
}

// Like the shell's >, through a link: the link stays, the file it points to
// is replaced, and a dangling link's target is made.
TEST(OutputFile, LinkStaysAndItsTargetIsReplaced)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX links";
    }
    for (const bool target_exists : {true, false}) {
        const std::string dir = temp_dir();
        mkdir((dir + "/real").c_str(), 0755);
        if (target_exists) {
            make_file(dir + "/real/scan.ppm", old_content, 0600);
        }
        ASSERT_EQ(symlink("real/scan.ppm", (dir + "/link.ppm").c_str()), 0);
        const RunResult result = run_program({"-o", dir + "/link.ppm", temp_file(good_file())});
        EXPECT_EQ(result.err, "") << target_exists;
        EXPECT_EQ(result.status, 0) << target_exists;
        struct stat info;
        ASSERT_EQ(lstat((dir + "/link.ppm").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << target_exists;
        EXPECT_EQ(read_file(dir + "/real/scan.ppm"), good_image) << target_exists;
        EXPECT_EQ(list_dir(dir + "/real"), std::vector<std::string>{"scan.ppm"}) << target_exists;
    }
}

// A run stopped half way, its input arriving slowly through a pipe.  Under
// wine, SIGINT is the console's Ctrl-C, and the program ends as Windows
// ends an interrupted program: with STATUS_CONTROL_C_EXIT, 0xC000013A, of
// which the exit status is the low byte.
TEST(OutputFile, SignalLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string input = gould_file(gould_fields(24, 6000, 2000), std::string(12000000, 's'));
    const std::vector<int> signals =
        under_launcher() ? std::vector<int>{SIGINT} : std::vector<int>{SIGTERM, SIGINT, SIGHUP};
    for (const int signal_number : signals) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/scan.ppm";
        make_file(output, old_content, 0644);
        RunOptions options;
        options.stdin_kind = StdinKind::pipe;
        options.stdin_data = input;
        options.signal_number = signal_number;
        options.signal_after = 512 + 40000;
        options.signal_when = [&] { return list_dir(dir).size() == 2; }; // the temporary file is there
        const RunResult result = run_program({"-o", output}, options);
        EXPECT_EQ(result.status, under_launcher() ? 0x3A : 128 + signal_number) << signal_number;
        EXPECT_EQ(read_file(output), old_content) << signal_number;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.ppm"}) << signal_number;
    }
}

// Names beyond ASCII, made new and replaced (under wine too).
TEST(OutputFile, NamesInAnyScript)
{
    const std::string dir = temp_dir();
    RunOptions options;
    options.cwd = dir;
    const std::string input = temp_file(good_file());
    for (const char* name : {"\u30B9\u30AD\u30E3\u30F3.ppm", "\u00DCbersicht \U0001F5BC.ppm"}) {
        for (int round = 0; round < 2; ++round) { // made, then replaced
            if (round == 1) {
                make_file(dir + "/" + name, old_content, 0644);
            }
            const RunResult result = run_program({"-o", name, input}, options);
            EXPECT_EQ(result.err, "") << name;
            EXPECT_EQ(result.status, 0) << name;
            EXPECT_EQ(read_file(dir + "/" + name), good_image) << name << " round " << round;
        }
        const std::string missing = std::string("missing/") + name;
        const RunResult result = run_program({"-o", missing, input}, options);
        EXPECT_EQ(result.err, report("cannot write '" + missing + "': No such file or directory"));
    }
    EXPECT_EQ(list_dir(dir).size(), 2u);
}

TEST(OutputFile, MissingValueIsAUsageReport)
{
    for (const char* form : {"-o", "--output", "--output="}) {
        const RunResult result = run_program({form});
        EXPECT_EQ(result.err, report("option '--output' needs a value") + usage_report) << form;
        EXPECT_EQ(result.status, 1) << form;
    }
}

} // namespace
