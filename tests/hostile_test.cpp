// Damaged and hostile input: each ends in a correct image or a clear report
// with a failure status, at once, in bounded memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "samples/gould_file.h"
#include "tests/process.h"

namespace {

RunResult convert_file(const std::string& file, std::vector<std::string> args = {},
                       RunOptions options = {})
{
    args.push_back(temp_file(file, "gould"));
    RunResult result = run_program(args, options);
    result.err = without_name(result.err, args.back());
    return result;
}

TEST(Hostile, ManyHeaderBlocksInAShortFile)
{
    GouldFields f = gould_fields(24, 6, 1);
    f.header_blocks = 65535;
    const RunResult result = convert_file(gould_file(f).substr(0, 4096));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, report("cannot read gould header(2nd)"));
    EXPECT_EQ(result.status, 1);
}

TEST(Hostile, FourBillionRowsOfNoColumnsFinishAtOnce)
{
    GouldFields f = gould_fields(24, 0, 0);
    f.line_count_32 = 0xFFFFFFFFu;
    // A loop over the rows would take most of a minute.
    RunOptions options;
    options.timeout_seconds = 5;
    for (const bool plain : {false, true}) {
        const RunResult result = convert_file(
            gould_file(f), plain ? std::vector<std::string>{"--plain"} : std::vector<std::string>{}, options);
        EXPECT_EQ(result.out, std::string(plain ? "P3" : "P6") + "\n0 4294967295\n255\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 0);
    }
}

TEST(Hostile, AllFieldsFF)
{
    // 0xFFFF header blocks: the 512-byte file ends in the second.
    const RunResult short_file = convert_file(std::string(512, '\xFF'));
    EXPECT_EQ(short_file.out, "");
    EXPECT_EQ(short_file.err, report("cannot read gould header(2nd)"));
    EXPECT_EQ(short_file.status, 1);

    // With all 65535 blocks there: 8 x 65535 pixels of color type 8191,
    // three bytes each.
    const size_t header = 65535u * 512;
    const size_t pixels = 8u * 65535 * 3;
    const RunResult whole = convert_file(std::string(header + pixels, '\xFF'));
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.out, "P6\n8 65535\n255\n" + std::string(pixels, '\xFF'));
}

TEST(Hostile, RowsTooLargeForMemoryAreAnAllocationReport)
{
    struct RowCase {
        const char* name;
        uint32_t bits_per_pixel;
        uint32_t bytes_per_line_32;
        uint32_t line_count;
        std::string out;
        std::string err_32_bit; // where size_t has 32 bits
        std::string err_64_bit; // empty: the run succeeds
        unsigned long long address_space_limit;
    };
    const unsigned long long gib = 1ull << 30;
    const RowCase cases[] = {
        // 2^32 - 1 columns of 12-byte pixels, 51 GB: more than the 1 GiB
        // of address space the program is given, and more than a 32-bit
        // address space.
        {"beyond_memory", 8, 0xFFFFFFFFu, 1, "P6\n4294967295 1\n255\n",
         report("cannot allocate a row of 4294967295 pixels: too large for this system"),
         report("out of memory for a row of 4294967295 pixels"), gib},
        // 400 million columns of 24 bits, 4.8 GB of row: a 64-bit system
        // reserves it, and with no rows it is never touched.
        {"beyond_32_bit_address_space", 24, 1200000000u, 0, "P6\n400000000 0\n255\n",
         report("cannot allocate a row of 400000000 pixels: too large for this system"), "", 0},
    };
    for (const RowCase& c : cases) {
        GouldFields f = gould_fields(c.bits_per_pixel, 0, c.line_count);
        f.bytes_per_line_32 = c.bytes_per_line_32;
        RunOptions options;
        options.address_space_limit = c.address_space_limit;
        const RunResult result = convert_file(gould_file(f, "tiny"), {}, options);
        const std::string& err = size_t_is_32_bits() ? c.err_32_bit : c.err_64_bit;
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, err) << c.name;
        EXPECT_EQ(result.status, err.empty() ? 0 : 1) << c.name;
    }
}

TEST(Hostile, WideImageOverATinyFileIsPaddedAndReported)
{
    // Two rows of four million pixels from a file with six pixel bytes.
    GouldFields f = gould_fields(24, 0, 2);
    f.bytes_per_line_32 = 12000000u;
    const RunResult result = convert_file(gould_file(f, "abcdef"));
    const std::string header = "P6\n4000000 2\n255\n";
    ASSERT_EQ(result.out.size(), header.size() + 24000000u);
    EXPECT_EQ(result.out.substr(0, header.size() + 6), header + "abcdef");
    EXPECT_EQ(result.out.find_first_not_of('\0', header.size() + 6), std::string::npos);
    EXPECT_EQ(result.err, report("gould pixel data ends early in row 1 of 2"));
    EXPECT_EQ(result.status, 1);
}

TEST(Hostile, DirectoryAsStandardInput)
{
    RunOptions options;
    options.stdin_kind = StdinKind::path;
    options.stdin_path = temp_dir();
    const RunResult result = run_program({}, options);
    EXPECT_EQ(result.out, "");
    // The system's reason follows: "Is a directory" on Linux.
    EXPECT_EQ(result.err.rfind("gould2ppm: cannot read gould header: ", 0), 0u) << result.err;
    EXPECT_EQ(result.status, 1);
}

TEST(Hostile, DevNullAsInput)
{
    RunOptions options;
    options.stdin_kind = StdinKind::path;
    options.stdin_path = "/dev/null";
    const RunResult from_stdin = run_program({}, options);
    EXPECT_EQ(from_stdin.out, "");
    EXPECT_EQ(from_stdin.err, report("cannot read gould header"));
    EXPECT_EQ(from_stdin.status, 1);

    const RunResult named = run_program({"/dev/null"});
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err, report_on("/dev/null", "cannot read gould header"));
    EXPECT_EQ(named.status, 1);
}

TEST(Hostile, NamedFifoIsReadLikeAPipe)
{
    const std::string fifo = temp_dir() + "/scan.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const GouldFields f = gould_fields(24, 6, 2);
    const std::string pixels = "\x0A\x0D\x1A\x01\x02\x03rstuvw";
    const std::string file = gould_file(f, pixels);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            const ssize_t written = write(fd, file.data(), file.size());
            (void)written;
            close(fd);
        }
    });
    RunOptions options;
    options.timeout_seconds = 30;
    const RunResult result = run_program({fifo}, options);
    // A program that never opened the FIFO leaves the writer waiting for a
    // reader: be that reader, so that the writer ends.
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (unblock >= 0) {
        close(unblock);
    }
    EXPECT_EQ(result.out, "P6\n2 2\n255\n" + pixels);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST(Hostile, UnreadableFile)
{
    if (under_launcher()) {
        GTEST_SKIP() << "file permissions are tested natively";
    }
    const std::string path = temp_file(std::string(600, 'u'), "locked");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    RunOptions options;
    options.as_nobody = geteuid() == 0;
    if (options.as_nobody) {
        // The unprivileged user must reach the folder to be refused the file.
        open_work_dir();
    }
    const RunResult result = run_program({path}, options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, report_on(path, "cannot open '" + path + "': Permission denied"));
    EXPECT_EQ(result.status, 1);
}

TEST(Hostile, ClosedStandardOutput)
{
    const GouldFields f = gould_fields(8, 1, 1);
    RunOptions options;
    options.close_stdout = true;
    const std::string input = temp_file(gould_file(f, "z"));
    const RunResult result = run_program({input}, options);
    EXPECT_EQ(result.err, report_on(input, "cannot write output: Bad file descriptor"));
    EXPECT_EQ(result.status, 1);
}

} // namespace
