// How a batch ends: a signal, at any step, keeps what is published; a
// progress line only on a terminal; the files dropped onto the program;
// a file that cannot be read is never an image.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/batch_files.h"
#include "tests/process.h"

namespace {

// A signal ends the batch: the images already published stay, the one
// being written is not published, and no temporary file is left: a file
// without a name, or, where the file system makes none, a named one.
TEST(Batch, SignalEndsTheBatchKeepingWhatIsPublished)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX signals, and faults preloaded natively";
    }
    for (const bool named : {false, true}) {
        const std::string dir = temp_dir();
        make_dirs(dir + "/out");
        ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
        ASSERT_TRUE(write_file(dir + "/c.gould", good(3)));
        RunOptions options = stopped_half_way(SIGTERM);
        options.cwd = dir;
        if (named) {
            options.fault = "named-temp";
        }
        // Standard input's image begun: its named temporary file is there,
        // or a.ppm alone, published before standard input was read.
        options.signal_when = [&] {
            const std::vector<std::string> names = list_dir(dir + "/out");
            return named ? names.size() == 2 && names[0].compare(0, 20, ".stdin.ppm.gould2ppm") == 0 &&
                               names[1] == "a.ppm"
                         : names == std::vector<std::string>{"a.ppm"};
        };
        // Standard input by a name of its own: "-" is refused.
        const RunResult result = run_program({"--batch", "-O", "out", "a.gould", "/dev/stdin", "c.gould"}, options);
        EXPECT_TRUE(result.signal_sent) << named;
        EXPECT_EQ(result.status, 128 + SIGTERM) << named;
        EXPECT_EQ(list_dir(dir + "/out"), std::vector<std::string>{"a.ppm"}) << named;
        EXPECT_EQ(read_file(dir + "/out/a.ppm"), single(good(1))) << named;
    }
}

// A file that waits to be read (a FIFO without a writer) after an image
// was published: a signal still ends the batch at once, as it would have
// ended a run of the one file.
TEST(Batch, SignalEndsAWaitForTheNextFile)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX FIFOs";
    }
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
    ASSERT_EQ(mkfifo((dir + "/b.gould").c_str(), 0644), 0);
    RunOptions options;
    options.cwd = dir;
    options.signal_number = SIGTERM;
    // Once a's image is published, and the program about to wait on b.
    const std::string image = single(good(1));
    options.signal_when = [&] { return read_file(dir + "/a.ppm") == image; };
    options.signal_delay_microseconds = 100000;
    options.timeout_seconds = 20;
    const RunResult result = run_program({"--batch", "a.gould", "b.gould"}, options);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.gould", "a.ppm", "b.gould"}));
}

// The progress line is for a terminal only: into a file or a pipe, standard
// error holds the reports alone.
TEST(Batch, NoProgressLineWhenStandardErrorIsNoTerminal)
{
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
    ASSERT_TRUE(write_file(dir + "/b.gould", damaged()));
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program({"--batch", "a.gould", "b.gould"}, options);
    EXPECT_EQ(result.err, report_on("b.gould", "gould pixel data ends early in row 3 of 7") +
                              report("1 of 2 files not converted"));
}

// Started as Explorer starts it, with files dropped onto it: each becomes a
// PNG beside it, the window says what became of each, and waits for Enter.
// Started so with no file, it says how it is used, and waits too.
TEST(Batch, DroppedFilesBecomePngImages)
{
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
    ASSERT_TRUE(write_file(dir + "/bad.gould", damaged()));
    RunOptions options;
    options.cwd = dir;
    options.stdin_kind = StdinKind::pipe;
    options.stdin_data = "\n";
    options.timeout_seconds = 60;
    const RunResult dropped = run_program({"--explorer", "a.gould", "bad.gould"}, options);
    EXPECT_EQ(dropped.status, 1);
    EXPECT_EQ(dropped.err, report_on("bad.gould", "gould pixel data ends early in row 3 of 7") +
                               report("1 of 2 files not converted"));
    // The window names what was not converted, below the folder dropped
    // from, sorted.
    EXPECT_EQ(dropped.out, "\n1 file converted.\n\nNot converted:\n  bad.gould\n\nPress Enter to close this window.\n");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"a.gould", "a.png", "bad.gould"}));
    EXPECT_EQ(read_file(dir + "/a.png"), single(good(1), {"--format", "png"}));

    // Dropped again: what has its image is left as it is, and a file of
    // another kind is left aside, as a walk leaves it.
    ASSERT_TRUE(write_file(dir + "/c.gould", good(3)));
    ASSERT_TRUE(write_file(dir + "/notes.txt", "notes\n"));
    const RunResult again = run_program({"--explorer", "c.gould", "notes.txt", "a.gould"}, options);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "\n1 file converted, 1 left as it was (its image is there already).\n\n"
                         "Left as they were, their images there already:\n  a.gould\n\n"
                         "Left aside, their names saying another kind of file:\n  notes.txt\n\n"
                         "Press Enter to close this window.\n");
    ASSERT_EQ(unlink((dir + "/notes.txt").c_str()), 0);
    EXPECT_EQ(read_file(dir + "/a.png"), single(good(1), {"--format", "png"}));
    EXPECT_EQ(read_file(dir + "/c.png"), single(good(3), {"--format", "png"}));
    ASSERT_EQ(unlink((dir + "/c.png").c_str()), 0);
    const RunResult all_good = run_program({"--explorer", "c.gould"}, options);
    EXPECT_EQ(all_good.status, 0);
    EXPECT_EQ(all_good.out, "\n1 file converted.\n\nPress Enter to close this window.\n");

    // A folder dropped is converted as -r would, images beside their files.
    make_dirs(dir + "/folder/sub");
    ASSERT_TRUE(write_file(dir + "/folder/sub/c.gould", good(3)));
    ASSERT_TRUE(write_file(dir + "/folder/d.gould", good(4)));
    const RunResult folder = run_program({"--explorer", "folder"}, options);
    EXPECT_EQ(folder.status, 0) << folder.err;
    EXPECT_EQ(read_file(dir + "/folder/sub/c.png"), single(good(3), {"--format", "png"}));
    EXPECT_EQ(read_file(dir + "/folder/d.png"), single(good(4), {"--format", "png"}));
    EXPECT_EQ(folder.out, "\n2 files converted.\n\nPress Enter to close this window.\n");

    const RunResult double_click = run_program({"--explorer"}, options);
    EXPECT_EQ(double_click.status, 0);
    EXPECT_NE(double_click.out.find("drop them onto gould2ppm.exe"), std::string::npos) << double_click.out;
    EXPECT_NE(double_click.out.find("Press Enter to close this window."), std::string::npos);
    EXPECT_EQ(double_click.err, "");
}

} // namespace

namespace {

// Standard error a pipe that nobody reads (a stalled pager): the line that
// -v writes for a published image waits there, but never with the signals
// held, so a signal still ends the batch at once.
TEST(Batch, SignalEndsAWaitToNameAnImage)
{
    if (under_launcher()) {
        GTEST_SKIP() << "POSIX signals and FIFOs";
    }
    const std::string dir = temp_dir();
    ASSERT_TRUE(write_file(dir + "/a.gould", good(1)));
    ASSERT_TRUE(write_file(dir + "/b.gould", good(2)));
    ASSERT_EQ(mkfifo((dir + "/err").c_str(), 0600), 0);
    // The pipe is filled first, so the program's first line waits; the
    // program is killed if it ever waits beyond the timeout.  The
    // watchdog holds none of the test's streams, so that its sleep, left
    // behind when it goes, keeps no one waiting.
    const std::string script = "cd '" + dir + "' && exec 3<>err && head -c 65536 /dev/zero >&3 && "
                               "{ '" + program_under_test() + "' --batch -v a.gould b.gould 2>&3 & pid=$!; "
                               "(sleep 120; kill -KILL $pid) </dev/null >/dev/null 2>&1 3>&- & watchdog=$!; "
                               "while [ ! -e a.ppm ]; do sleep 0.01; done; sleep 0.2; kill -TERM $pid; "
                               "wait $pid; echo $? > status; kill $watchdog; }";
    ASSERT_TRUE(write_file(dir + "/run.sh", script + "\n"));
    ASSERT_EQ(system(("bash '" + dir + "/run.sh'").c_str()), 0);
    EXPECT_EQ(read_file(dir + "/status"), std::to_string(128 + SIGTERM) + "\n");
    EXPECT_EQ(read_file(dir + "/a.ppm"), single(good(1)));
}

} // namespace

namespace {

// A file named that the user cannot read is still a file of the batch: no
// image takes its place.
TEST(Batch, UnreadableFileIsNeverAnImage)
{
    if (under_launcher() || geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run as another user";
    }
    if (!nobody_reaches_work_dir()) {
        GTEST_SKIP() << "another user cannot reach the temporary folder (a private TMPDIR)";
    }
    const std::string dir = temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    ASSERT_TRUE(write_file(dir + "/scan", good(1)));
    ASSERT_EQ(chmod((dir + "/scan").c_str(), 0644), 0);
    ASSERT_TRUE(write_file(dir + "/scan.ppm", "not for this user\n"));
    ASSERT_EQ(chmod((dir + "/scan.ppm").c_str(), 0600), 0);
    RunOptions options;
    options.cwd = dir;
    options.as_nobody = true;
    const RunResult result = run_program({"--batch", "scan", "scan.ppm"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              report_on("scan", "not converted: its image 'scan.ppm' would replace the file 'scan.ppm' of the batch") +
                  report_on("scan.ppm", "cannot open 'scan.ppm': Permission denied") +
                  report("2 of 2 files not converted"));
    EXPECT_EQ(read_file(dir + "/scan.ppm"), "not for this user\n");
}

} // namespace
