// Runs the gould2ppm under test as a child process, with files (never pipes
// that the test waits on) for its output streams.
#ifndef GOULD2PPM_TESTS_PROCESS_H
#define GOULD2PPM_TESTS_PROCESS_H

#include <string>
#include <vector>

enum class StdinKind {
    file,  // stdin_data redirected from a regular file
    pipe,  // stdin_data written into a pipe
    path,  // stdin_path opened for reading (a device, a directory, ...)
};

struct RunOptions {
    std::string stdin_data;
    StdinKind stdin_kind = StdinKind::file;
    std::string stdin_path;
    std::string stdout_path;   // empty: a temporary file that is read back
    bool close_stdout = false; // start the program with standard output closed
    std::string cwd;           // empty: the test's own working folder
    bool as_nobody = false;    // run as an unprivileged user (needs root)
};

struct RunResult {
    int status = -1;        // exit status, or 128 + signal
    std::string out;        // standard output
    std::string err;        // standard error
    long stdin_offset = -1; // for StdinKind::file: how far the program read
};

RunResult run_gould2ppm(const std::vector<std::string>& args, const RunOptions& options = {});

// A report of the program's as it stands on standard error.
std::string report(const std::string& text);

// A new file in the test's temporary folder holding `bytes`; returns its path.
std::string temp_file(const std::string& bytes, const std::string& name = "");

// A new empty folder in the test's temporary folder.
std::string temp_dir();

#endif
