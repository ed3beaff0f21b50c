#include "tests/process.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// Built with AddressSanitizer, as the program under test then is too.
#if defined(__SANITIZE_ADDRESS__)
const bool sanitized = true;
#else
const bool sanitized = false;
#endif

// The test process's folder, removed with all it holds when the process
// ends.  Its name is kept in plain storage for the removal, which runs after
// the static strings are gone.
char work_dir_to_remove[PATH_MAX];
pid_t work_dir_owner = 0;

int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

void remove_work_dir()
{
    if (work_dir_owner == getpid() && work_dir_to_remove[0] != '\0') {
        nftw(work_dir_to_remove, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

const std::string& work_dir()
{
    static const std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/gould2ppm-test-XXXXXX";
        if (pattern.size() >= sizeof work_dir_to_remove || mkdtemp(&pattern[0]) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        memcpy(work_dir_to_remove, pattern.c_str(), pattern.size() + 1);
        work_dir_owner = getpid();
        atexit(remove_work_dir);
        return pattern;
    }();
    return dir;
}

std::string next_name(const std::string& name)
{
    static int counter = 0;
    return work_dir() + "/" + std::to_string(getpid()) + "-" + std::to_string(++counter) +
           (name.empty() ? "" : "-" + name);
}

std::vector<std::string> split_words(const char* text)
{
    std::vector<std::string> words;
    std::istringstream in(text != nullptr ? text : "");
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

void check(int result, const char* what)
{
    if (result != 0) {
        throw std::runtime_error(std::string(what) + ": " + strerror(result));
    }
}

} // namespace

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool write_file(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && written;
}

bool under_launcher()
{
    const char* launcher = getenv("GOULD2PPM_LAUNCHER");
    return launcher != nullptr && *launcher != '\0';
}

bool size_t_is_32_bits()
{
    const char* bits = getenv("GOULD2PPM_SIZE_BITS");
    return bits != nullptr && std::string(bits) == "32";
}

std::string report(const std::string& text)
{
    return "gould2ppm: " + text + "\n";
}

std::string temp_file(const std::string& bytes, const std::string& name)
{
    const std::string path = next_name(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string temp_dir()
{
    const std::string path = next_name("dir");
    mkdir(path.c_str(), 0700);
    return path;
}

RunResult run_program(const std::vector<std::string>& args, const RunOptions& options)
{
    signal(SIGPIPE, SIG_IGN);

    const char* exe = getenv("GOULD2PPM_EXE");
    std::vector<std::string> words;
    if (options.as_nobody) {
        words = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    const std::vector<std::string> launcher = split_words(getenv("GOULD2PPM_LAUNCHER"));
    if (options.address_space_limit != 0 && launcher.empty() && !sanitized) {
        words.insert(words.end(), {"prlimit", "--as=" + std::to_string(options.address_space_limit), "--"});
    }
    if (options.file_size_limit != 0 && launcher.empty()) {
        words.insert(words.end(), {"prlimit", "--fsize=" + std::to_string(options.file_size_limit), "--"});
    }
    words.insert(words.end(), launcher.begin(), launcher.end());
    std::string program = exe != nullptr && *exe != '\0' ? exe : GOULD2PPM_DEFAULT_EXE;
    if (char* absolute = realpath(program.c_str(), nullptr)) {
        program = absolute; // tests may run it from another folder
        free(absolute);
    }
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);

    const std::string out_path = options.stdout_path.empty() ? next_name("out") : options.stdout_path;
    const std::string err_path = next_name("err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);

    int stdin_fd = -1;
    int pipe_fds[2] = {-1, -1};
    switch (options.stdin_kind) {
    case StdinKind::file:
        stdin_fd = open(temp_file(options.stdin_data, "in").c_str(), O_RDONLY);
        break;
    case StdinKind::path:
        stdin_fd = open(options.stdin_path.c_str(), O_RDONLY | O_NONBLOCK);
        if (stdin_fd >= 0) {
            fcntl(stdin_fd, F_SETFL, fcntl(stdin_fd, F_GETFL) & ~O_NONBLOCK);
        }
        break;
    case StdinKind::pipe:
        if (pipe(pipe_fds) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        stdin_fd = pipe_fds[0];
        break;
    }
    if (stdin_fd < 0) {
        throw std::runtime_error("cannot open the standard input for the test");
    }
    check(posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0), "dup2 stdin");
    if (options.close_stdout) {
        check(posix_spawn_file_actions_addclose(&actions, 1), "close stdout");
    } else {
        check(posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0600),
              "open stdout");
    }
    check(posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600),
          "open stderr");
    if (pipe_fds[1] >= 0) {
        check(posix_spawn_file_actions_addclose(&actions, pipe_fds[1]), "close pipe");
    }
    if (!options.cwd.empty()) {
        check(posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str()), "chdir");
    }

    // An ignored signal stays ignored in the program.
    void (*const old_sigxfsz)(int) = options.file_size_limit != 0 ? signal(SIGXFSZ, SIG_IGN) : SIG_ERR;
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (old_sigxfsz != SIG_ERR) {
        signal(SIGXFSZ, old_sigxfsz);
    }
    check(spawned, "spawn");
    posix_spawn_file_actions_destroy(&actions);

    if (pipe_fds[1] >= 0) {
        close(pipe_fds[0]);
        // The program may stop reading early; a failed write is then expected.
        const char* data = options.stdin_data.data();
        size_t left = options.stdin_data.size();
        if (options.signal_number != 0) {
            left = std::min(left, options.signal_after);
        }
        while (left > 0) {
            const ssize_t n = write(pipe_fds[1], data, left);
            if (n <= 0) {
                break;
            }
            data += n;
            left -= static_cast<size_t>(n);
        }
        if (options.signal_number != 0) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (options.signal_when && !options.signal_when() &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The pipe stays open until the program has ended: an end of
            // its input would be a report of its own.
            kill(pid, options.signal_number);
        } else {
            close(pipe_fds[1]);
        }
    }

    // Wait for the program, and kill it at its timeout.
    int wait_status = 0;
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
    for (;;) {
        const pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (!killed && std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    if (pipe_fds[1] >= 0 && options.signal_number != 0) {
        close(pipe_fds[1]);
    }

    RunResult result;
    result.status = killed                   ? timed_out
                    : WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                             : 128 + WTERMSIG(wait_status);
    if (options.stdin_kind == StdinKind::file) {
        result.stdin_offset = lseek(stdin_fd, 0, SEEK_CUR);
    }
    if (pipe_fds[1] < 0) {
        close(stdin_fd);
    }
    if (!options.close_stdout && options.stdout_path.empty()) {
        result.out = read_file(out_path);
    }
    result.err = read_file(err_path);
    if (sanitized) {
        // AddressSanitizer's own note on an allocation it refuses (above
        // the cap that the asan test preset sets) is not the program's.
        const std::string note = "WARNING: AddressSanitizer failed to allocate ";
        for (size_t at = result.err.find(note); at != std::string::npos; at = result.err.find(note)) {
            const size_t start = result.err.rfind('\n', at);
            const size_t line = start == std::string::npos ? 0 : start + 1;
            const size_t end = result.err.find('\n', at);
            result.err.erase(line, end == std::string::npos ? std::string::npos : end + 1 - line);
        }
    }
    return result;
}
