// --output FILE: the image goes to FILE only once it is whole.  Every
// failure leaves FILE as it was and no temporary file beside it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <functional>
#include <random>
#include <cstdio>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/output_files.h"
#include "tests/process.h"

namespace {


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
    std::string named = "@"; // the file that the reports name ("@": the input); "": none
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
        {"usage", {"-o", "%", "@", "second.gould"}, good_file(),
         report("unexpected argument 'second.gould'") + usage_report, false, 0, 0, ""},
        {"unknown_option", {"-o", "%", "-x", "@"}, good_file(), report("unknown option '-x'") + usage_report,
         false, 0, 0, ""},
        {"output_twice", {"-o", "%", "--output=other.ppm", "@"}, good_file(),
         report("option '--output' given more than once") + usage_report, false, 0, 0, ""},
        {"missing_input", {"-o", "%", "no such file"}, "",
         report("cannot open 'no such file': " + system_says(ENOENT)), false, 0, 0, "no such file"},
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
        const std::string input = temp_file(c.input, "gould");
        const RunResult result = run_program(fill(c.args, input, output), options);
        const std::string err = c.file_size_limit != 0
                                    ? report("cannot write '" + output + "': File too large")
                                    : c.err;
        const std::string named = c.named == "@" ? input : c.named;
        EXPECT_EQ(result.err, named.empty() ? err : naming(err, named)) << c.name;
        // A refused command line shows the usage, and is status 2.
        EXPECT_EQ(result.status, err.find(usage_report) != std::string::npos ? 2 : 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(read_file(output), old_content) << c.name;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.ppm"}) << c.name;
    }
}

TEST(OutputFile, DamagedInputMakesNoFile)
{
    const std::string dir = temp_dir();
    const std::string input = temp_file(gould_file(gould_fields(24, 6, 3), "abc"));
    const RunResult result = run_program({"-o", dir + "/scan.ppm", input});
    EXPECT_EQ(result.err, report_on(input, "gould pixel data ends early in row 1 of 3"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{});
}

TEST(OutputFile, MissingFolderIsReportedBeforeAnyInputIsRead)
{
    RunOptions options;
    options.cwd = temp_dir();
    options.stdin_data = good_file();
    const RunResult result = run_program({"-o", "out/scan.ppm"}, options);
    EXPECT_EQ(result.err, report("cannot write 'out/scan.ppm': " + system_says(ENOENT)));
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

// The user who runs the program in the permission cases: nobody when the
// tests run as root, else the tests' own user.
uid_t runner_uid()
{
    return geteuid() == 0 ? 65534 : geteuid();
}

gid_t runner_gid()
{
    return geteuid() == 0 ? 65534 : getegid();
}

// What the kernel refuses for the shell's > it refuses for -o, and a file
// that cannot be replaced is reported as such; both before any input is
// read, leaving the folder as it was.  Under wine, a read-only file
// (attribute R) is refused as Windows refuses it.
TEST(OutputFile, PermissionsAreAsForTheShellsRedirection)
{
    struct PermissionCase {
        const char* name;
        mode_t folder_mode;
        bool folder_of_root; // else the runner's
        mode_t file_mode;    // 0: no file
        bool file_of_root;
        const char* err; // % is the file
        bool on_windows;
    };
    const PermissionCase cases[] = {
        {"read_only_file", 0755, false, 0444, false, "cannot write '%': Permission denied", true},
        {"file_in_a_read_only_folder", 0555, false, 0644, false, "cannot replace '%': Permission denied", false},
        {"new_file_in_a_read_only_folder", 0555, false, 0, false, "cannot write '%': Permission denied", false},
        {"another_users_file_in_a_group_writable_folder", 0775, true, 0644, true,
         "cannot write '%': Permission denied", false},
        {"another_users_writable_file_in_a_sticky_folder", 01777, true, 0666, true,
         "cannot replace '%': Operation not permitted", false},
    };
    if (geteuid() == 0 && !under_launcher() && !nobody_reaches_work_dir()) {
        GTEST_SKIP() << "another user cannot reach the temporary folder (a private TMPDIR)";
    }
    for (const PermissionCase& c : cases) {
        if ((under_launcher() && !c.on_windows) ||
            (geteuid() != 0 && (c.folder_of_root || c.file_of_root))) {
            continue; // needs a file or folder of another user's
        }
        const std::string dir = temp_dir();
        open_work_dir();
        const std::string output = dir + "/scan.ppm";
        if (c.file_mode != 0) {
            make_file(output, old_content, c.file_mode);
            if (!c.file_of_root) {
                ASSERT_EQ(chown(output.c_str(), runner_uid(), runner_gid()), 0);
            }
        }
        if (!c.folder_of_root) {
            ASSERT_EQ(chown(dir.c_str(), runner_uid(), runner_gid()), 0);
        } else {
            ASSERT_EQ(chown(dir.c_str(), 0, runner_gid()), 0);
        }
        chmod(dir.c_str(), c.folder_mode);
        RunOptions options;
        options.as_nobody = geteuid() == 0 && !under_launcher();
        options.stdin_data = good_file();
        const RunResult result = run_program({"-o", output}, options);
        chmod(dir.c_str(), 0755);
        std::string err = c.err;
        err.replace(err.find('%'), 1, output);
        // In the system's own words.
        const std::string denied = "Permission denied";
        if (err.find(denied) != std::string::npos) {
            err.replace(err.find(denied), denied.size(), system_says(EACCES));
        }
        EXPECT_EQ(result.err, report(err)) << c.name;
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.stdin_offset, 0) << c.name;
        EXPECT_EQ(read_file(output), c.file_mode != 0 ? old_content : "") << c.name;
        EXPECT_EQ(list_dir(dir), c.file_mode != 0 ? std::vector<std::string>{"scan.ppm"}
                                                  : std::vector<std::string>{})
            << c.name;
    }
}


// A replaced file keeps its owner and group as far as the runner may set
// them, its permission bits (without setuid and setgid when the owner or
// the group changes), its ACL and its other extended attributes.
TEST(OutputFile, ReplacedFileKeepsOwnerModeAndAttributes)
{
    if (under_launcher() || geteuid() != 0) {
        GTEST_SKIP() << "needs root, and POSIX owners";
    }
    if (!nobody_reaches_work_dir()) {
        GTEST_SKIP() << "another user cannot reach the temporary folder (a private TMPDIR)";
    }
    struct KeepCase {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        const char* acl; // for setfacl -m, or nullptr
        bool as_nobody;
        uid_t new_owner;
        gid_t new_group;
        mode_t new_mode;
    };
    const KeepCase cases[] = {
        {"root_replaces_a_users_file", 65534, 65534, 04750, nullptr, false, 65534, 65534, 04750},
        {"a_user_replaces_roots_writable_file", 0, 0, 06666, nullptr, true, 65534, 65534, 0666},
        {"acl_closed_to_the_group", 65534, 65534, 0640, "u:1234:r--,g::---", false, 65534, 65534, 0640},
    };
    for (const KeepCase& c : cases) {
        const std::string dir = temp_dir();
        open_work_dir();
        chmod(dir.c_str(), 0777);
        const std::string output = dir + "/scan.ppm";
        make_file(output, old_content, 0600);
        ASSERT_EQ(chown(output.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(chmod(output.c_str(), c.mode), 0);
        FileState expected;
        expected.owner = c.new_owner;
        expected.group = c.new_group;
        expected.mode = c.new_mode;
        if (c.acl != nullptr) {
            const std::string command = std::string("setfacl -m ") + c.acl + " " + output;
            ASSERT_EQ(system(command.c_str()), 0) << command << " (apt-get install acl)";
            ASSERT_EQ(setxattr(output.c_str(), "user.note", "kept", 4, 0), 0);
            const FileState before = state_of(output);
            ASSERT_NE(before.acl, "");
            expected.acl = before.acl;
            expected.note = "kept";
            expected.mode = before.mode;
        }
        RunOptions options;
        options.as_nobody = c.as_nobody;
        const RunResult result = run_program({"-o", output, temp_file(good_file())}, options);
        EXPECT_EQ(result.err, "") << c.name;
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(read_file(output), good_image) << c.name;
        const FileState after = state_of(output);
        EXPECT_EQ(after.owner, expected.owner) << c.name;
        EXPECT_EQ(after.group, expected.group) << c.name;
        EXPECT_EQ(after.mode, expected.mode) << c.name;
        EXPECT_EQ(after.acl, expected.acl) << c.name;
        EXPECT_EQ(after.note, expected.note) << c.name;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.ppm"}) << c.name;
    }
}

// Another user's link in a sticky folder that is open to all, which the
// kernel refuses to follow (fs.protected_symlinks): -o refuses it wherever
// the shell's > does, and the file it points to is neither made nor changed.
TEST(OutputFile, PlantedLinkInAStickyFolderIsRefused)
{
    if (under_launcher() || geteuid() != 0) {
        GTEST_SKIP() << "needs root, to plant another user's link";
    }
    if (!nobody_reaches_work_dir()) {
        GTEST_SKIP() << "another user cannot reach the temporary folder (a private TMPDIR)";
    }
    const char* const setting = "/proc/sys/fs/protected_symlinks";
    const std::string old_setting = read_file(setting);
    ASSERT_TRUE(write_file(setting, "1\n")) << "cannot set " << setting;
    const std::string input = temp_file(good_file());
    for (const bool victim_exists : {true, false}) {
        const std::string shared = temp_dir();
        open_work_dir();
        chmod(shared.c_str(), 01777);
        const std::string home = temp_dir();
        ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
        const std::string victim = home + "/authorized_keys";
        if (victim_exists) {
            make_file(victim, old_content, 0600);
            ASSERT_EQ(chown(victim.c_str(), 65534, 65534), 0);
        }
        const std::string link = shared + "/report.ppm";
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), 1234, 1234), 0);

        const std::string shell = "setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c 'cat \"$0\" > \"$1\"' " +
                                  input + " " + link + " 2>/dev/null";
        EXPECT_NE(system(shell.c_str()), 0) << "> follows the link";
        RunOptions options;
        options.as_nobody = true;
        const RunResult result = run_program({"-o", link, input}, options);
        EXPECT_EQ(result.err, report("cannot write '" + link + "': Permission denied")) << victim_exists;
        EXPECT_EQ(result.status, 1) << victim_exists;
        struct stat info;
        EXPECT_EQ(stat(victim.c_str(), &info) == 0, victim_exists) << victim_exists;
        EXPECT_EQ(read_file(victim), victim_exists ? old_content : "") << victim_exists;
        EXPECT_EQ(list_dir(shared), std::vector<std::string>{"report.ppm"}) << victim_exists;
    }
    write_file(setting, old_setting);
}

// A link to an open descriptor names no file of its own: what it leads to
// is written into, as > would, whatever it is.
TEST(OutputFile, DescriptorLinksAreWrittenInto)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX descriptors";
    }
    struct ShellCase {
        const char* name;
        const char* command; // in bash, in a folder of its own, with $G and $IN
    };
    const ShellCase cases[] = {
        {"stdout_into_a_pipe", "\"$G\" \"$IN\" -o /dev/stdout | cat > out.ppm"},
        {"stdout_into_a_file", "echo old > out.ppm; \"$G\" \"$IN\" -o /dev/stdout > out.ppm"},
        {"stdout_appended_to_a_file_is_emptied_first",
         "echo old > out.ppm; \"$G\" \"$IN\" -o /dev/stdout >> out.ppm"},
        {"descriptor_into_a_file", "\"$G\" \"$IN\" -o /dev/fd/3 3> out.ppm"},
        {"proc_descriptor_into_a_pipe", "\"$G\" \"$IN\" -o /proc/self/fd/1 | cat > out.ppm"},
        {"deleted_file_behind_a_descriptor",
         "exec 3<> gone.ppm; rm gone.ppm; \"$G\" \"$IN\" -o /dev/fd/3 && cat <&3 > out.ppm"},
        {"stdout_into_a_longer_file",
         "head -c 5000 /dev/zero > out.ppm; \"$G\" \"$IN\" -o /dev/stdout > out.ppm"},
        {"stdout_into_a_longer_file_opened_without_emptying",
         "head -c 5000 /dev/zero > out.ppm; \"$G\" \"$IN\" -o /dev/stdout 1<> out.ppm"},
        {"fifo_with_a_reader", "mkfifo f; cat f > out.ppm & \"$G\" \"$IN\" -o f && wait && rm f"},
    };
    const std::string input = temp_file(good_file());
    for (const ShellCase& c : cases) {
        const std::string dir = temp_dir();
        const std::string run = "cd '" + dir + "' && G='" + program_under_test() + "' IN='" + input +
                                "' bash -o pipefail -c '" + c.command + "'";
        EXPECT_EQ(system(run.c_str()), 0) << c.name;
        EXPECT_EQ(read_file(dir + "/out.ppm"), good_image) << c.name;
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"out.ppm"}) << c.name;
    }
}

// The input named, as -, from standard input, or by another of its names:
// refused before anything is written, and FILE is left as it was.
TEST(OutputFile, InputIsNeverTheOutput)
{
    struct SameCase {
        const char* name;
        std::vector<std::string> args; // % is FILE
        bool from_stdin;
        bool hard_link; // the input is another name of FILE
    };
    const SameCase cases[] = {
        {"named", {"-o", "%", "%"}, false, false},
        {"dash", {"-o", "%", "-"}, true, false},
        {"standard_input", {"-o", "%"}, true, false},
        {"another_name", {"-o", "%", "@"}, false, true},
    };
    for (const SameCase& c : cases) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/scan.gould";
        make_file(output, good_file(), 0644);
        const std::string other = dir + "/other.gould";
        if (c.hard_link) {
            ASSERT_EQ(link(output.c_str(), other.c_str()), 0);
        }
        RunOptions options;
        if (c.from_stdin) {
            options.stdin_kind = StdinKind::path;
            options.stdin_path = output;
        }
        const RunResult result = run_program(fill(c.args, other, output), options);
        const std::string err = report("cannot write '" + output + "': it is the input file");
        const std::string named = c.from_stdin ? "" : c.hard_link ? other : output;
        EXPECT_EQ(result.err, named.empty() ? err : naming(err, named)) << c.name;
        // A refused command line shows the usage, and is status 2.
        EXPECT_EQ(result.status, err.find(usage_report) != std::string::npos ? 2 : 1) << c.name;
        EXPECT_EQ(read_file(output), good_file()) << c.name;
        EXPECT_EQ(list_dir(dir).size(), c.hard_link ? 2u : 1u) << c.name;
    }
}

// On Windows, a name that the system would map to a device for its first
// part alone (nul.png, aux.png, com1.ppm, in a folder too) is a file of
// that name, as a batch makes one: never a status 0 with nothing written,
// and an image there is replaced as any -o FILE is.
TEST(OutputFile, DeviceNamesWithAnExtensionAreFiles)
{
    if (!under_launcher()) {
        GTEST_SKIP() << "device names are Windows'";
    }
    const std::string dir = temp_dir();
    make_dirs(dir + "/sub");
    const std::string input = temp_file(good_file());
    const std::string image = run_program({input}).out;
    for (const char* name : {"nul.ppm", "aux.ppm", "com1.ppm", "sub\\lpt1.ppm", "NUL.ppm"}) {
        RunOptions options;
        options.cwd = dir;
        const RunResult result = run_program({"-o", name, input}, options);
        EXPECT_EQ(result.err, "") << name;
        EXPECT_EQ(result.status, 0) << name;
    }
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"aux.ppm", "com1.ppm", "nul.ppm", "sub"}));
    EXPECT_EQ(list_dir(dir + "/sub"), std::vector<std::string>{"lpt1.ppm"});
    for (const char* name : {"nul.ppm", "aux.ppm", "com1.ppm", "sub/lpt1.ppm"}) {
        EXPECT_EQ(read_file(dir + "/" + name), image) << name;
    }
}

// Started with standard input closed, the program cannot take its own
// temporary file for its input.
TEST(OutputFile, ClosedStandardInputIsReportedAsSuch)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX descriptors";
    }
    const std::string dir = temp_dir();
    RunOptions options;
    options.stdin_kind = StdinKind::closed;
    const RunResult result = run_program({"-o", dir + "/scan.ppm"}, options);
    EXPECT_EQ(result.err, report("cannot read gould header: Bad file descriptor"));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{});
}

// A device is written into, never replaced: /dev/null, and on Windows a
// device's name alone, NUL in any case, as cmd's > takes it.
TEST(OutputFile, DeviceIsWrittenIntoNotReplaced)
{
    std::vector<std::string> devices = {"/dev/null"};
    if (under_launcher()) {
        devices.push_back("NUL");
        devices.push_back("nul");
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


} // namespace
