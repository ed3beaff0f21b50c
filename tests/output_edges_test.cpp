// --output FILE at the edges: signals at every moment, files replaced
// and links planted while it is opened, mounts, folders' ACLs, and
// faults at the end of the run; each leaves FILE whole or as it was.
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

// A run stopped half way, its input arriving slowly through a pipe, by
// each signal whose default action ends a program: the temporary file,
// which is there beside FILE and named after it, goes, and the program ends
// by that signal.  Under wine, SIGINT is the console's Ctrl-C, and the
// program ends as Windows ends an interrupted program: with
// STATUS_CONTROL_C_EXIT, 0xC000013A, of which the exit status is the low
// byte.
TEST(OutputFile, SignalLeavesTheOldFileAndNoTemporaryFile)
{
    struct SignalCase {
        int signal_number;
        std::string file;
        std::string temp_prefix;
        bool file_before = true; // else FILE is new, and never appears
    };
    const std::string long_name = std::string(240, 'n') + ".ppm"; // too long to be named after
    std::vector<SignalCase> cases = {{SIGINT, "scan.ppm", ".scan.ppm.gould2ppm-"}};
    if (!under_launcher()) {
        for (const int signal_number : {SIGHUP, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                                        SIGXCPU, SIGVTALRM, SIGPROF}) {
            cases.push_back({signal_number, "scan.ppm", ".scan.ppm.gould2ppm-"});
        }
        cases.push_back({SIGTERM, long_name, ".gould2ppm-"});
        cases.push_back({SIGTERM, "new.ppm", ".new.ppm.gould2ppm-", false});
    }
    for (const SignalCase& c : cases) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/" + c.file;
        if (c.file_before) {
            make_file(output, old_content, 0644);
        }
        RunOptions options = stopped_half_way(c.signal_number);
        options.signal_when = temporary_file_beside(dir, c.file, c.temp_prefix, c.file_before);
        const RunResult result = run_program({"-o", output}, options);
        EXPECT_TRUE(result.signal_sent) << c.signal_number << ": no temporary file " << c.temp_prefix << "*";
        EXPECT_EQ(result.status, under_launcher() ? 0x3A : 128 + c.signal_number) << c.signal_number;
        EXPECT_EQ(read_file(output), c.file_before ? old_content : "") << c.signal_number;
        EXPECT_EQ(list_dir(dir), c.file_before ? std::vector<std::string>{c.file} : std::vector<std::string>{})
            << c.signal_number;
    }
}

// A signal that the program started with ignored (SIGHUP under nohup) stays
// ignored: the run goes on and publishes its image.
TEST(OutputFile, SignalIgnoredAtStartStaysIgnored)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX signals";
    }
    const std::string dir = temp_dir();
    const std::string output = dir + "/scan.ppm";
    make_file(output, old_content, 0644);
    RunOptions options = stopped_half_way(SIGHUP);
    options.ignored_signals = {SIGHUP};
    options.signal_when = temporary_file_beside(dir, "scan.ppm", ".scan.ppm.gould2ppm-");
    options.finish_after_signal = true;
    const RunResult result = run_program({"-o", output}, options);
    EXPECT_TRUE(result.signal_sent);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(output).size(), 6000u * 2000u / 3u * 3u + 17u);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.ppm"});
}

// A run that a signal may have stopped agrees with FILE, dir/scan.ppm:
// status 0 and the whole new image (its header, then `pixels` bytes), or
// the signal's status and the old content; either way no temporary file.
// Counts which end it reached.
void expect_agreement(const RunResult& result, int signal_number, const std::string& dir,
                      const std::string& image_head, size_t pixels, int run, int* published, int* stopped)
{
    const std::string content = read_file(dir + "/scan.ppm");
    if (result.status == 0) {
        ++*published;
        EXPECT_EQ(content.compare(0, image_head.size(), image_head), 0) << "run " << run;
        EXPECT_EQ(content.size(), image_head.size() + pixels) << "run " << run;
    } else {
        ++*stopped;
        EXPECT_EQ(result.status, 128 + signal_number) << "run " << run << ": " << result.err;
        EXPECT_EQ(content, old_content) << "run " << run;
    }
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"scan.ppm"}) << "run " << run;
}

// Signals at random moments of a run, from its start to after its end, and
// most often around the moment the image is whole: the status and FILE
// always agree.  Status 0: FILE holds the new image.  Ended by the signal:
// FILE is as it was.  Either way no temporary file is left.
TEST(OutputFile, SignalsAtRandomMomentsNeverContradictTheStatus)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX signals";
    }
    const std::string input = temp_file(gould_file(gould_fields(24, 9000, 1000), std::string(9000000, 'r')));
    const std::string image_head = "P6\n3000 1000\n255\n";
    // How long a whole run takes here, spawning included.
    long longest = 0;
    for (int i = 0; i < 3; ++i) {
        const std::string dir = temp_dir();
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = run_program({"-o", dir + "/scan.ppm", input});
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        ASSERT_EQ(result.status, 0) << result.err;
        longest = std::max(longest, static_cast<long>(took.count()));
    }
    std::mt19937 random(20261216);
    const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM};
    int published = 0;
    int stopped = 0;
    for (int run = 0; run < 50; ++run) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/scan.ppm";
        make_file(output, old_content, 0644);
        RunOptions options;
        options.signal_number = signals[random() % 6];
        // Half of the runs anywhere in [0, 1.5] of a run, half in [0.7, 1.1].
        const double at = run % 2 == 0 ? std::uniform_real_distribution<double>(0.0, 1.5)(random)
                                       : std::uniform_real_distribution<double>(0.7, 1.1)(random);
        options.signal_delay_microseconds = static_cast<long>(at * static_cast<double>(longest));
        const RunResult result = run_program({"-o", output, input}, options);
        expect_agreement(result, options.signal_number, dir, image_head, 9000000, run, &published, &stopped);
    }
    // Both ends were reached, or the loop proved nothing.
    EXPECT_GT(published, 0);
    EXPECT_GT(stopped, 0);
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
        EXPECT_EQ(result.err, report("cannot write '" + missing + "': " + system_says(ENOENT)));
    }
    EXPECT_EQ(list_dir(dir).size(), 2u);
}

TEST(OutputFile, MissingValueIsAUsageReport)
{
    for (const char* form : {"-o", "--output", "--output="}) {
        const RunResult result = run_program({form});
        EXPECT_EQ(result.err, report("option '--output' needs a value") + usage_report) << form;
        EXPECT_EQ(result.status, 2) << form;
    }
}

// Through a link to an open descriptor, in a folder that the user cannot
// write: written into, as > writes it, where a replacement could not be made.
TEST(OutputFile, DescriptorLinkIntoAReadOnlyFolder)
{
    if (under_launcher() || geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run as another user";
    }
    if (!nobody_reaches_work_dir()) {
        GTEST_SKIP() << "another user cannot reach the temporary folder (a private TMPDIR)";
    }
    const std::string dir = temp_dir();
    open_work_dir();
    const std::string input = temp_file(good_file());
    chmod(input.c_str(), 0644);
    mkdir((dir + "/ro").c_str(), 0755);
    make_file(dir + "/ro/f", old_content, 0644);
    ASSERT_EQ(chown((dir + "/ro/f").c_str(), 65534, 65534), 0);
    chmod((dir + "/ro").c_str(), 0555);
    chmod(dir.c_str(), 0755);
    const std::string run = "cd '" + dir + "' && setpriv --reuid=65534 --regid=65534 --clear-groups -- '" +
                            program_under_test() + "' '" + input + "' -o /dev/stdout > ro/f";
    EXPECT_EQ(system(run.c_str()), 0);
    EXPECT_EQ(read_file(dir + "/ro/f"), good_image);
    EXPECT_EQ(list_dir(dir + "/ro"), std::vector<std::string>{"f"});
}

// A folder named through a magic link of /proc (the working folder, the
// root) is an ordinary folder: FILE in it is made or replaced whole, and a
// damaged input leaves nothing.
TEST(OutputFile, FolderThroughProcSelfIsAnOrdinaryFolder)
{
    if (under_launcher()) {
        GTEST_SKIP() << "Linux /proc";
    }
    const std::string damaged = temp_file(gould_file(gould_fields(24, 6000, 20), std::string(2000 - 512, 'd')));
    for (const bool file_before : {false, true}) {
        const std::string dir = temp_dir();
        for (const std::string& name : {std::string("/proc/self/cwd/out.ppm"), "/proc/self/root" + dir + "/out.ppm"}) {
            if (file_before) {
                make_file(dir + "/out.ppm", old_content, 0644);
            }
            RunOptions options;
            options.cwd = dir;
            const RunResult bad = run_program({damaged, "-o", name}, options);
            EXPECT_EQ(bad.status, 1) << name;
            EXPECT_EQ(read_file(dir + "/out.ppm"), file_before ? old_content : "") << name;
            EXPECT_EQ(list_dir(dir).size(), file_before ? 1u : 0u) << name;
            const RunResult good = run_program({temp_file(good_file()), "-o", name}, options);
            EXPECT_EQ(good.err, "") << name;
            EXPECT_EQ(good.status, 0) << name;
            EXPECT_EQ(read_file(dir + "/out.ppm"), good_image) << name;
            EXPECT_EQ(list_dir(dir), std::vector<std::string>{"out.ppm"}) << name;
            unlink((dir + "/out.ppm").c_str());
        }
    }
}

// A FIFO with no reader waits as > waits, and a signal ends the wait at
// once.
TEST(OutputFile, FifoWithoutAReaderCanBeInterrupted)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX FIFOs";
    }
    const std::string dir = temp_dir();
    const std::string fifo = dir + "/f";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    RunOptions options;
    options.signal_number = SIGTERM;
    options.signal_delay_microseconds = 300000;
    options.timeout_seconds = 20;
    const RunResult result = run_program({temp_file(good_file()), "-o", fifo}, options);
    EXPECT_TRUE(result.signal_sent);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"f"});
}

// A replaced file ends with exactly FILE's ACL: one that the folder's
// default ACL gives every new file is not kept when FILE lacks it.  A new
// FILE gets what > would give it.
TEST(OutputFile, FoldersDefaultAclIsForNewFilesOnly)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX ACLs";
    }
    const mode_t old_umask = umask(022);
    const std::string dir = temp_dir();
    const std::string command = "setfacl -m d:u:65534:rw " + dir;
    ASSERT_EQ(system(command.c_str()), 0) << command << " (apt-get install acl)";
    const std::string file = dir + "/f.ppm";
    make_file(file, "secret\n", 0600);
    ASSERT_EQ(system(("setfacl -b " + file).c_str()), 0);
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(state_of(file).acl, "");
    RunResult result = run_program({"-o", file, temp_file(good_file())});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(file), good_image);
    EXPECT_EQ(state_of(file).acl, "");
    EXPECT_EQ(state_of(file).mode, 0640u);

    ASSERT_EQ(system(("sh -c ': > " + dir + "/shell.ppm'").c_str()), 0);
    const FileState shell = state_of(dir + "/shell.ppm");
    ASSERT_NE(shell.acl, "");
    result = run_program({"-o", dir + "/new.ppm", temp_file(good_file())});
    EXPECT_EQ(result.status, 0) << result.err;
    const FileState made = state_of(dir + "/new.ppm");
    EXPECT_EQ(made.acl, shell.acl);
    EXPECT_EQ(made.mode, shell.mode);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"f.ppm", "new.ppm", "shell.ppm"}));
    umask(old_umask);
}

// Another process replaces FILE again and again, by rename, until the
// program is past opening it (its temporary file is there) or has published, while the
// program waits for its input: the program replaces what is there by name
// or reports, and never ends with status 0 while FILE lacks the image.
TEST(OutputFile, FileReplacedWhileItIsOpenedIsNeverWrittenBehindItsName)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX renames";
    }
    const auto is_temp = [](const std::string& name) { return name.find(".gould2ppm-") != std::string::npos; };
    int wrong = 0;
    int published = 0;
    for (int run = 0; run < 300; ++run) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/scan.ppm";
        make_file(output, old_content, 0644);
        std::atomic<bool> stop{false};
        std::atomic<bool> saw_temp{false};
        // Each replacement swaps a new file with FILE, so that the replacer
        // sees what it took away: when that is the image, the program has
        // published, and the swap is undone (the program may have ended
        // before the replacer saw its temporary file).
        std::thread replacer([&] {
            const std::string other = dir + "/other";
            for (int i = 0; !stop; ++i) {
                if (!write_file(other, old_content) ||
                    renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, output.c_str(), RENAME_EXCHANGE) != 0) {
                    break;
                }
                if (read_file(other) == good_image) {
                    renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, output.c_str(), RENAME_EXCHANGE);
                    unlink(other.c_str());
                    break;
                }
                unlink(other.c_str());
                const std::vector<std::string> names = list_dir(dir);
                if (std::any_of(names.begin(), names.end(), is_temp)) {
                    saw_temp = true;
                    break;
                }
            }
        });
        const auto start = std::chrono::steady_clock::now();
        RunOptions options;
        options.stdin_kind = StdinKind::pipe;
        options.stdin_data = good_file();
        options.ignored_signals = {SIGHUP};
        options.signal_number = SIGHUP;
        options.signal_after = 0;
        options.signal_when = [&] {
            // A program that writes into what it opened makes no temporary file.
            stop = saw_temp || std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
            return stop.load();
        };
        options.finish_after_signal = true;
        const RunResult result = run_program({"-o", output}, options);
        stop = true;
        replacer.join();
        if (result.status == 0) {
            ++published;
            wrong += read_file(output) != good_image;
        }
        const std::vector<std::string> names = list_dir(dir);
        EXPECT_EQ(std::count_if(names.begin(), names.end(), is_temp), 0) << "run " << run;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(published, 0);
}

// A signal that the program's caller blocked, and that is pending when the
// program starts, is the caller's: it stays blocked, and the run publishes.
TEST(OutputFile, SignalBlockedAndPendingAtStartIsTheCallers)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX signals";
    }
    const std::string dir = temp_dir();
    const std::string output = dir + "/o.ppm";
    const std::string input = temp_file(good_file());
    const std::string err_path = dir + "/err";
    const std::string program = program_under_test();
    const pid_t pid = fork();
    if (pid == 0) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        sigaddset(&set, SIGTERM);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        raise(SIGUSR1);
        raise(SIGTERM);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        execl(program.c_str(), program.c_str(), input.c_str(), "-o", output.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(read_file(err_path), "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(output), good_image);
    unlink(err_path.c_str());
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"o.ppm"});
}

// A file mounted over FILE cannot be renamed over: it is written into, as
// > writes it, and this is known before any input is read.
TEST(OutputFile, MountedFileIsWrittenInto)
{
    if (under_launcher() || geteuid() != 0) {
        GTEST_SKIP() << "needs root, to mount";
    }
    const std::string dir = temp_dir();
    const std::string source = dir + "/source";
    const std::string output = dir + "/scan.ppm";
    make_file(source, std::string(5000, 'm'), 0644);
    make_file(output, old_content, 0644);
    if (system(("mount --bind " + source + " " + output + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "this machine does not let root mount";
    }
    const RunResult result = run_program({"-o", output, temp_file(good_file())});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(output), good_image);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"scan.ppm", "source"}));
    ASSERT_EQ(system(("umount " + output).c_str()), 0);
    EXPECT_EQ(read_file(source), good_image);
    EXPECT_EQ(read_file(output), old_content);
}

// A FILE that does not exist appears only once whole: while the image is
// written, the folder holds the temporary file alone.  A FILE that another
// process makes meanwhile is not replaced, and is reported.
TEST(OutputFile, NewFileAppearsOnlyWhole)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX signals";
    }
    for (const bool made_meanwhile : {false, true}) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/new.ppm";
        RunOptions options = stopped_half_way(SIGHUP);
        options.ignored_signals = {SIGHUP};
        const auto temp_alone = temporary_file_beside(dir, "new.ppm", ".new.ppm.gould2ppm-", false);
        options.signal_when = [&] {
            if (!temp_alone()) {
                return false;
            }
            if (made_meanwhile) {
                write_file(output, old_content);
            }
            return true;
        };
        options.finish_after_signal = true;
        const RunResult result = run_program({"-o", output}, options);
        EXPECT_TRUE(result.signal_sent) << made_meanwhile;
        if (made_meanwhile) {
            EXPECT_EQ(result.err, report("cannot replace '" + output + "': " + system_says(EEXIST)));
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(read_file(output), old_content);
        } else {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(read_file(output).size(), 6000u * 2000u / 3u * 3u + 17u);
        }
        EXPECT_EQ(list_dir(dir), std::vector<std::string>{"new.ppm"}) << made_meanwhile;
    }
}

// Signals a few microseconds after the last byte of the input, about when
// the image is whole and published: the status and FILE always agree.
TEST(OutputFile, SignalsAroundThePublishingNeverContradictTheStatus)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX signals";
    }
    const std::string input = gould_file(gould_fields(24, 1800, 200), varied_bytes(360000));
    std::mt19937 random(20261217);
    int published = 0;
    int stopped = 0;
    for (int run = 0; run < 200; ++run) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/scan.ppm";
        make_file(output, old_content, 0644);
        RunOptions options;
        options.stdin_kind = StdinKind::pipe;
        options.stdin_data = input;
        options.signal_number = run % 2 == 0 ? SIGTERM : SIGINT;
        options.signal_after = input.size() - 3000;
        options.signal_when = temporary_file_beside(dir, "scan.ppm", ".scan.ppm.gould2ppm-");
        options.signal_after_input_microseconds = static_cast<long>(random() % 3000);
        const RunResult result = run_program({"-o", output}, options);
        expect_agreement(result, options.signal_number, dir, "P6\n600 200\n255\n", 360000, run, &published,
                         &stopped);
    }
    EXPECT_GT(published + stopped, 0);
}

// Faults at the end of the run, from a library preloaded into the program:
// a close that fails, an ACL that cannot be kept, and a signal just before
// and just after the rename.  A failure publishes nothing; a signal held
// before the rename ends the run without it; one after it waits for the
// program's success.
TEST(OutputFile, FaultsAtTheEndOfTheRun)
{
    if (under_launcher()) {
        GTEST_SKIP() << "a library preloaded into a native program";
    }
    struct FaultCase {
        const char* fault;
        bool with_acl;
        std::string err; // % is FILE
        int status;
        bool published;
        bool existing = true; // FILE is there before the run
    };
    const FaultCase cases[] = {
        {"close", false, "cannot write '%': Input/output error", 1, false},
        {"acl", true, "cannot replace '%': cannot keep its access control list: Operation not supported", 1, false},
        {"signal-before-rename", false, "", 128 + SIGTERM, false},
        {"signal-after-rename", false, "", 0, true},
        // A file system without the rename that never replaces: a new FILE
        // is linked, then the temporary name removed, and only then is it
        // published.
        {"no-rename2", false, "", 0, true, false},
        {"unlink-temp", false, "cannot replace '%': Input/output error", 1, false, false},
        // FILE became a link between two looks: looked at again.
        {"look-again", false, "", 0, true},
    };
    for (const FaultCase& c : cases) {
        const std::string dir = temp_dir();
        const std::string output = dir + "/scan.ppm";
        if (c.existing) {
            make_file(output, old_content, 0644);
        }
        if (c.with_acl) {
            const std::string command = "setfacl -m u:1234:r-- " + output;
            ASSERT_EQ(system(command.c_str()), 0) << command;
        }
        RunOptions options;
        options.fault = c.fault;
        const std::string input = temp_file(good_file());
        const RunResult result = run_program({"-o", output, input}, options);
        std::string err = c.err;
        if (!err.empty()) {
            // FILE is opened before the input, the close comes after it.
        err.replace(err.find('%'), 1, output);
        err = c.with_acl ? report(err) : report_on(input, err);
        }
        EXPECT_EQ(result.err, err) << c.fault;
        EXPECT_EQ(result.status, c.status) << c.fault;
        EXPECT_EQ(read_file(output), c.published ? good_image : c.existing ? old_content : "") << c.fault;
        EXPECT_EQ(list_dir(dir), c.published || c.existing ? std::vector<std::string>{"scan.ppm"}
                                                           : std::vector<std::string>{})
            << c.fault;
    }
}

// Without /proc, a link's target is found by following the links one by
// one, and is replaced as a regular file; on any failure it keeps its old
// content.  Never is it written into.
TEST(OutputFile, LinkWithoutProcIsFollowedHopByHop)
{
    if (under_launcher()) {
        GTEST_SKIP() << "a library preloaded into a native program";
    }
    struct LinkCase {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // name, target
        const char* output;                                      // through links
        const char* target;                                      // the file replaced
        bool good_input;
    };
    const LinkCase cases[] = {
        {"one_link", {{"scan.ppm", "target.ppm"}}, "scan.ppm", "target.ppm", true},
        {"one_link_damaged_input", {{"scan.ppm", "target.ppm"}}, "scan.ppm", "target.ppm", false},
        {"chain_through_folders", {{"scan.ppm", "sub/hop"}, {"sub/hop", "../deep/target.ppm"}}, "scan.ppm",
         "deep/target.ppm", true},
        {"absolute_link", {{"scan.ppm", "%/deep/target.ppm"}}, "scan.ppm", "deep/target.ppm", true},
    };
    for (const LinkCase& c : cases) {
        const std::string dir = temp_dir();
        make_dirs(dir + "/sub");
        make_dirs(dir + "/deep");
        make_file(dir + "/" + c.target, old_content, 0644);
        struct stat before;
        ASSERT_EQ(stat((dir + "/" + c.target).c_str(), &before), 0);
        for (const auto& link : c.links) {
            std::string to = link.second;
            if (to[0] == '%') {
                to.replace(0, 1, dir);
            }
            ASSERT_EQ(symlink(to.c_str(), (dir + "/" + link.first).c_str()), 0) << c.name;
        }
        RunOptions options;
        options.fault = "no-proc";
        const std::string input = temp_file(c.good_input ? good_file() : good_file().substr(0, 515));
        const RunResult result = run_program({"-o", dir + "/" + c.output, input}, options);
        EXPECT_EQ(result.status, c.good_input ? 0 : 1) << c.name << ": " << result.err;
        EXPECT_EQ(read_file(dir + "/" + c.target), c.good_input ? good_image : old_content) << c.name;
        struct stat after;
        ASSERT_EQ(stat((dir + "/" + c.target).c_str(), &after), 0);
        // Replaced, never written into: the old file is untouched.
        EXPECT_EQ(after.st_ino != before.st_ino, c.good_input) << c.name;
        struct stat link;
        EXPECT_EQ(lstat((dir + "/" + c.output).c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << c.name;
        EXPECT_EQ(list_dir(dir + "/deep").size() + list_dir(dir).size(), 4u) << c.name;
    }
}

} // namespace
