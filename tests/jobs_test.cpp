// -j N: a batch's files converted by workers at once, each worker given
// the whole plan and every option, its reports whole lines.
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

// -j: the plan made once, its files converted by workers at once; the
// reports whole lines, one summary, each image the one file's.
TEST(Archive, JobsConvertAtOnce)
{
    const std::string dir = temp_dir();
    std::vector<std::string> args = {"--batch", "-j", "2", "-v"};
    for (uint32_t i = 1; i <= 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".gould";
        ASSERT_TRUE(write_file(dir + "/" + name, i % 3 == 0 ? damaged() : good(i)));
        args.push_back(name);
    }
    args.push_back("./f1.gould");
    RunOptions options;
    options.cwd = dir;
    const RunResult result = run_program(args, options);
    EXPECT_EQ(result.status, 1);
    // The lines of the workers come in any order, each whole.
    const std::vector<std::string> lines = sorted_lines(result.err);
    const std::string early = "gould pixel data ends early in row 3 of 7";
    std::vector<std::string> expected = {
        "f1.gould -> f1.ppm", "f2.gould -> f2.ppm", "f4.gould -> f4.ppm", "f5.gould -> f5.ppm",
        "gould2ppm: ./f1.gould: not converted again: it is the file 'f1.gould', for the same image",
        "gould2ppm: 2 of 6 files not converted",
        "gould2ppm: f3.gould: " + early, "gould2ppm: f6.gould: " + early,
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected) << result.err;
    for (uint32_t i = 1; i <= 6; ++i) {
        const std::string image = dir + "/f" + std::to_string(i) + ".ppm";
        EXPECT_EQ(read_file(image), i % 3 == 0 ? "" : single(good(i))) << image;
    }
    EXPECT_EQ(list_dir(dir).size(), 10u);
}

// A signal ends every worker: no temporary file is left, every image
// published is whole, and the status is the signal's.  On Windows (under
// wine, SIGINT to the process group), Ctrl-C reaches every worker; the
// batch waits for them, sums up, and ends as Windows ends an interrupted
// program.
TEST(Archive, SignalEndsEveryWorker)
{
    const std::string dir = temp_dir();
    const std::string big = gould_file(gould_fields(24, 3000, 2000), varied_bytes(6000000, 3));
    std::vector<std::string> args = {"--batch", "-j", "2", "--format", "png"};
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "b" + std::to_string(i) + ".gould";
        ASSERT_TRUE(write_file(dir + "/" + name, big));
        args.push_back(name);
    }
    const std::string image = run_program({"--format", "png", temp_file(big, "gould")}).out;
    RunOptions options;
    options.cwd = dir;
    options.signal_number = SIGTERM;
    options.signal_delay_microseconds = 0;
    if (under_launcher()) {
        options.signal_number = SIGINT;
        options.signal_group = true;
    } else {
        // Each worker takes its time to remove its temporary file, which
        // has a name to be seen by: the batch has waited for them when it
        // ends.
        options.fault = "slow-unlink";
    }
    // Once two temporary files are there: both workers are writing.
    options.signal_when = [&] {
        const std::vector<std::string> names = list_dir(dir);
        return std::count_if(names.begin(), names.end(), [](const std::string& n) {
                   return n.find(".gould2ppm-") != std::string::npos;
               }) == 2;
    };
    const RunResult result = run_program(args, options);
    if (under_launcher()) {
        EXPECT_EQ(result.status, 0x3A) << result.err;
        const std::string tail = " of 8 files not converted\n";
        ASSERT_GT(result.err.size(), tail.size());
        EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail) << result.err;
        // The summary says that the batch was interrupted, as on POSIX.
        EXPECT_NE(result.err.find("gould2ppm: interrupted, "), std::string::npos) << result.err;
    } else {
        EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    }
    int published = 0;
    for (const std::string& name : list_dir(dir)) {
        EXPECT_EQ(name.find(".gould2ppm-"), std::string::npos) << name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
            EXPECT_EQ(read_file(dir + "/" + name), image) << name;
            ++published;
        }
    }
    EXPECT_LT(published, 8);
}

// Every option that shapes an image reaches the workers: each image is
// the one that the same options give without -j, or the same refusal.
TEST(Archive, JobsCarryEveryOption)
{
    struct Case {
        std::vector<std::string> options; // for the batch and the single conversion
        const char* extension;
        bool old_images;                  // images there before, which --force replaces
        std::string refusal;              // of each file, when the options refuse it
    };
    const Case cases[] = {
        {{"--plain"}, ".ppm", false, ""},
        {{"--format", "png"}, ".png", false, ""},
        {{"--max-pixels", "50"}, ".ppm", false, "image of 10 x 7 pixels is over the limit of 50 pixels"},
        {{"--force"}, ".ppm", true, ""},
    };
    for (const Case& c : cases) {
        const std::string dir = temp_dir();
        std::vector<std::string> args = {"--batch", "-j", "3"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (uint32_t i = 1; i <= 4; ++i) {
            const std::string name = "f" + std::to_string(i);
            ASSERT_TRUE(write_file(dir + "/" + name + ".gould", good(i)));
            if (c.old_images) {
                ASSERT_TRUE(write_file(dir + "/" + name + c.extension, "old\n"));
            }
            args.push_back(name + ".gould");
        }
        RunOptions options;
        options.cwd = dir;
        const RunResult result = run_program(args, options);
        std::vector<std::string> single_options;
        for (const std::string& option : c.options) {
            if (option != "--force") {
                single_options.push_back(option);
            }
        }
        std::vector<std::string> lines;
        for (uint32_t i = 1; i <= 4; ++i) {
            const std::string name = "f" + std::to_string(i);
            std::vector<std::string> one = single_options;
            one.push_back(temp_file(good(i), "gould"));
            const std::string image = read_file(dir + "/" + name + c.extension);
            EXPECT_EQ(image, c.refusal.empty() ? run_program(one).out : "") << c.options[0] << ": " << name;
            if (!c.refusal.empty()) {
                lines.push_back("gould2ppm: " + name + ".gould: " + c.refusal);
            }
        }
        // The workers' reports in any order, the summary last.
        std::sort(lines.begin(), lines.end());
        std::string reports = result.err;
        const std::string summary = c.refusal.empty() ? "" : report("4 of 4 files not converted");
        ASSERT_GE(reports.size(), summary.size()) << c.options[0];
        EXPECT_EQ(reports.substr(reports.size() - summary.size()), summary) << c.options[0];
        reports.resize(reports.size() - summary.size());
        EXPECT_EQ(sorted_lines(reports), lines) << c.options[0];
        EXPECT_EQ(result.status, c.refusal.empty() ? 0 : 1) << c.options[0];
    }
}

// Lines of a worker longer than any write that a pipe keeps whole (a -v
// line that names a deep file twice, and the report of a damaged one)
// arrive whole, each once, and every file is counted as it ended.
TEST(Archive, JobsKeepLongLinesWhole)
{
    const std::string dir = temp_dir();
    std::string deep = "archive";
    for (int i = 0; i < 12; ++i) {
        deep += "/" + std::string(180, static_cast<char>('a' + i));
    }
    make_dirs(dir + "/" + deep);
    std::vector<std::string> args = {"--batch", "-j", "4", "-v"};
    std::vector<std::string> expected;
    for (uint32_t i = 1; i <= 12; ++i) {
        const std::string name = deep + "/scan" + std::to_string(i);
        ASSERT_TRUE(write_file(dir + "/" + name + ".gould", i == 5 ? damaged() : good(i)));
        args.push_back(name + ".gould");
        expected.push_back(i == 5 ? "gould2ppm: " + name + ".gould: gould pixel data ends early in row 3 of 7"
                                  : name + ".gould -> " + name + ".ppm");
    }
    expected.push_back("gould2ppm: 1 of 12 files not converted");
    ASSERT_GT(expected[0].size(), 4096u);
    std::sort(expected.begin(), expected.end());
    RunOptions options;
    options.cwd = dir;
    if (!under_launcher()) {
        // No frame is more than every system's pipe writes at once.
        options.fault = "frame-size";
    }
    const RunResult result = run_program(args, options);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = sorted_lines(result.err);
    EXPECT_EQ(lines, expected);
}

// The next files that a worker could not be given (it has ended) go to the
// others: every file is converted.
TEST(Archive, FilesThatAWorkerCannotTakeGoToTheOthers)
{
    if (under_launcher()) {
        GTEST_SKIP() << "faults preloaded natively";
    }
    const std::string dir = temp_dir();
    std::vector<std::string> args = {"--batch", "-j", "2"};
    for (uint32_t i = 1; i <= 6; ++i) {
        const std::string name = "f" + std::to_string(i) + ".gould";
        ASSERT_TRUE(write_file(dir + "/" + name, good(i)));
        args.push_back(name);
    }
    RunOptions options;
    options.cwd = dir;
    options.fault = "give-fails";
    const RunResult result = run_program(args, options);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    for (uint32_t i = 1; i <= 6; ++i) {
        EXPECT_EQ(read_file(dir + "/f" + std::to_string(i) + ".ppm"), single(good(i))) << i;
    }
}

// A worker that ends before it has read its share (killed as it starts):
// its files are reported as not converted, never passed over, and the
// batch ends with its summary and status 1, never by SIGPIPE, even when
// the plan is more than a pipe holds.
TEST(Archive, WorkerThatEndsEarlyLeavesItsFilesReported)
{
    if (under_launcher()) {
        GTEST_SKIP() << "faults preloaded natively";
    }
    const std::string dir = temp_dir();
    std::vector<std::string> args = {"--batch", "-j", "4"};
    std::vector<std::string> expected;
    const std::string stem(200, 's');
    for (uint32_t i = 1; i <= 400; ++i) {
        const std::string name = stem + std::to_string(i) + ".gould";
        ASSERT_TRUE(write_file(dir + "/" + name, good(1)));
        args.push_back(name);
        expected.push_back("gould2ppm: " + name + ": not converted: its worker ended before it");
    }
    expected.push_back("gould2ppm: 400 of 400 files not converted");
    std::sort(expected.begin(), expected.end());
    RunOptions options;
    options.cwd = dir;
    options.fault = "worker-dies";
    const RunResult result = run_program(args, options);
    EXPECT_EQ(result.status, 1);
    const std::vector<std::string> lines = sorted_lines(result.err);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(list_dir(dir).size(), 400u);
}

} // namespace
