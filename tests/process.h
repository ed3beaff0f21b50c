// Runs the gould2ppm under test as a child process, with files (never pipes
// that the test waits on) for its output streams.
#ifndef GOULD2PPM_TESTS_PROCESS_H
#define GOULD2PPM_TESTS_PROCESS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class StdinKind {
    file,  // stdin_data redirected from a regular file
    pipe,  // stdin_data written into a pipe
    path,  // stdin_path opened for reading (a device, a directory, ...)
    closed, // no standard input at all (<&-)
};

struct RunOptions {
    std::string stdin_data;
    StdinKind stdin_kind = StdinKind::file;
    std::string stdin_path;
    std::string stdout_path;   // empty: a temporary file that is read back
    bool close_stdout = false; // start the program with standard output closed
    std::string cwd;           // empty: the test's own working folder
    bool as_nobody = false;    // run as an unprivileged user (needs root)
    // A limit on the program's address space, in bytes (0: none), so that
    // an allocation beyond it fails whatever the host's memory.  It applies
    // only to a program run natively: under a launcher it would bind the
    // launcher, and under AddressSanitizer, whose shadow memory needs a vast
    // address space, the sanitizer's own allocation cap serves instead.
    unsigned long long address_space_limit = 0;
    // A limit on the size of the files the program writes, in bytes (0:
    // none), with SIGXFSZ as the program finds it.  Natively only, like
    // address_space_limit.
    unsigned long long file_size_limit = 0;
    // Signals that the program starts with ignored, as under nohup.
    std::vector<int> ignored_signals;
    // A signal to send the program (0: none).  With a piped stdin_data: once
    // signal_after bytes are written and signal_when() holds (never, when it
    // does not hold within 30 s), and then the rest of the data is written
    // only with finish_after_signal.  With stdin from a file:
    // signal_delay_microseconds after the program started, or after
    // signal_when() holds when it is given.
    int signal_number = 0;
    size_t signal_after = 0;
    std::function<bool()> signal_when;
    bool finish_after_signal = false;
    long signal_delay_microseconds = -1;
    // The program runs in a process group of its own, and the signal goes
    // to the whole group, as a terminal's Ctrl-C does (with stdin from a
    // file only).
    bool signal_group = false;
    // With a piped stdin_data and signal_when: the rest of the data is
    // written once signal_when() holds, the pipe closed, and the signal sent
    // this many microseconds later, about when the program ends (-1: not so).
    long signal_after_input_microseconds = -1;
    // A fault of tests/fault_shim.cpp to preload into the program ("close",
    // "acl", ...; empty: none).  Natively only.
    std::string fault;
    // The fault's own settings, NAME=VALUE each (GOULD2PPM_FAULT_PATH=...).
    std::vector<std::string> fault_settings;
    // Run the native build of the program (the one built beside the tests)
    // rather than the program under test, without its launcher.
    bool native = false;
    // Seconds after which the program is killed; its status is then
    // timed_out.  A run that should finish at once fails fast when it loops.
    // Times GOULD2PPM_TIMEOUT_SCALE, for the suites of slow builds.
    int timeout_seconds = 120;
};

// A run stopped half way by signal_number: its standard input, through a
// pipe, a large image (6000 x 2000 pixels of 24 bits) that the program
// cannot have read whole when the first 40,000 bytes of its pixels are in,
// after which the signal goes once signal_when (set by the caller) holds.
RunOptions stopped_half_way(int signal_number);


// The status of a run that was killed at its timeout.
const int timed_out = -2;

struct RunResult {
    int status = -1;        // exit status, 128 + signal, or timed_out
    std::string out;        // standard output
    std::string err;        // standard error, its lines ended by LF
    std::string raw_err;    // as written (Windows ends a file's lines with CR LF)
    long stdin_offset = -1; // for StdinKind::file: how far the program read
    bool signal_sent = false;
};

// Runs the program under test (not the test's own entry point) with args.
RunResult run_program(const std::vector<std::string>& args, const RunOptions& options = {});

// The usage that every usage error ends with, and that of a usage error of
// a batch (a command line with -b or --batch).
// What the system under test says of an errno value in a report: strerror's
// text natively, Windows' own words under a launcher.
std::string system_says(int err);

extern const std::string usage_report;
extern const std::string batch_usage_report;

// A report of the program's as it stands on standard error.
std::string report(const std::string& text);

// The same report about a named file: "gould2ppm: FILE: text".
std::string report_on(const std::string& file, const std::string& text);

// Reports made with report(), each naming `file` as a conversion of that
// named file does; the usage lines stay as they are.
std::string naming(const std::string& reports, const std::string& file);

// The other way: reports that name `file` as report() makes them, and any
// report that fails to name it marked "not naming the file: ", so that one
// table of expected reports serves a named file and standard input alike.
std::string without_name(const std::string& reports, const std::string& file);

// A new file in the test's temporary folder holding `bytes`; returns its path.
std::string temp_file(const std::string& bytes, const std::string& name = "");

// Lets an unprivileged user (as_nobody) reach the test's temporary folder
// and read the files there.
void open_work_dir();
// Whether that user can then reach it: not where TMPDIR, or a folder above
// it, is private to its owner.  Opens it first.
bool nobody_reaches_work_dir();


// A new empty folder in the test's temporary folder.
std::string temp_dir();

// Makes a folder and the folders above it that are missing.
void make_dirs(const std::string& path);

// The names in a folder, but . and .., sorted.
std::vector<std::string> list_dir(const std::string& dir);

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);

// Writes `bytes` to the file at `path`, made or emptied; false when it
// cannot be written.
bool write_file(const std::string& path, const std::string& bytes);

// The program under test, as an absolute path, for tests that run it from
// a shell command line (natively only).
std::string program_under_test();

// True when the program under test runs through a launcher (wine).
bool under_launcher();

// The separator of the names that the program builds: a walked file's, and
// an image's below -O DIR.
std::string separator();

// True when the program under test has a 32-bit size_t (the i686 .exe).
bool size_t_is_32_bits();

#endif
