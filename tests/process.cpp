#include "tests/process.h"

#include "samples/gould_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

RunOptions stopped_half_way(int signal_number)
{
    static const std::string slow_input =
        gould_file(gould_fields(24, 6000, 2000), std::string(12000000, 's'));
    RunOptions options;
    options.stdin_kind = StdinKind::pipe;
    options.stdin_data = slow_input;
    options.signal_number = signal_number;
    options.signal_after = 512 + 40000;
    return options;
}

std::string separator()
{
    return under_launcher() ? "\\" : "/";
}

bool size_t_is_32_bits()
{
    const char* bits = getenv("GOULD2PPM_SIZE_BITS");
    return bits != nullptr && std::string(bits) == "32";
}

std::string system_says(int err)
{
    if (!under_launcher()) {
        return strerror(err);
    }
    switch (err) {
    case EBUSY:
        return "in use by another program";
    case ENOENT:
        return "The system cannot find the file specified";
    case EACCES:
        return "Access is denied";
    case EEXIST:
        return "The file exists";
    case ENOSPC:
        return "There is not enough space on the disk";
    case ENOTDIR:
        return "The directory name is invalid";
    case ENAMETOOLONG:
        return "The filename or extension is too long";
    default:
        return strerror(err);
    }
}

const std::string usage_report = "usage: gould2ppm [gouldfile]\ntry 'gould2ppm --help' for the options\n";
const std::string batch_usage_report =
    "usage: gould2ppm --batch [option...] gouldfile...\ntry 'gould2ppm --help' for the options\n";

std::string report(const std::string& text)
{
    return "gould2ppm: " + text + "\n";
}

std::string report_on(const std::string& file, const std::string& text)
{
    return report(file + ": " + text);
}

std::string naming(const std::string& reports, const std::string& file)
{
    const std::string prefix = "gould2ppm: ";
    std::string named;
    std::istringstream lines(reports);
    for (std::string line; std::getline(lines, line);) {
        named += line.compare(0, prefix.size(), prefix) == 0 ? report_on(file, line.substr(prefix.size()))
                                                              : line + "\n";
    }
    return named;
}

std::string without_name(const std::string& reports, const std::string& file)
{
    const std::string prefix = "gould2ppm: ";
    const std::string named = prefix + file + ": ";
    std::string err;
    std::istringstream lines(reports);
    for (std::string line; std::getline(lines, line);) {
        err += (line.compare(0, named.size(), named) == 0    ? prefix + line.substr(named.size())
                : line.compare(0, prefix.size(), prefix) == 0 ? "not naming the file: " + line
                                                              : line) +
               "\n";
    }
    return err;
}

std::string temp_file(const std::string& bytes, const std::string& name)
{
    const std::string path = next_name(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void open_work_dir()
{
    chmod(work_dir().c_str(), 0755);
}

bool nobody_reaches_work_dir()
{
    open_work_dir();
    static const bool reaches =
        system(("setpriv --reuid=65534 --regid=65534 --clear-groups -- test -x '" + work_dir() + "' 2>/dev/null").c_str()) == 0;
    return reaches;
}

std::string temp_dir()
{
    const std::string path = next_name("dir");
    mkdir(path.c_str(), 0700);
    return path;
}

void make_dirs(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0700);
    }
    mkdir(path.c_str(), 0700);
}

std::string program_under_test()
{
    const char* exe = getenv("GOULD2PPM_EXE");
    std::string program = exe != nullptr && *exe != '\0' ? exe : GOULD2PPM_DEFAULT_EXE;
    if (char* absolute = realpath(program.c_str(), nullptr)) {
        program = absolute; // tests may run it from another folder
        free(absolute);
    }
    return program;
}

// How many times longer than on an idle machine a run may take before it
// counts as a hang: GOULD2PPM_TIMEOUT_SCALE, which the suites of slow
// builds set (AddressSanitizer, wine); 1 when unset.
int timeout_scale()
{
    const char* scale = getenv("GOULD2PPM_TIMEOUT_SCALE");
    const int value = scale != nullptr ? atoi(scale) : 1;
    return value > 0 ? value : 1;
}

namespace {

// Whether a run goes through the launcher (wine), not natively.
bool launched_run(const RunOptions& options)
{
    return !options.native && !split_words(getenv("GOULD2PPM_LAUNCHER")).empty();
}

RunResult run_once(const std::vector<std::string>& args, const RunOptions& options)
{
    signal(SIGPIPE, SIG_IGN);
    // A program that a test ends by SIGQUIT or SIGABRT leaves no core file.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    std::vector<std::string> words;
    if (options.as_nobody) {
        words = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    const std::vector<std::string> launcher =
        options.native ? std::vector<std::string>{} : split_words(getenv("GOULD2PPM_LAUNCHER"));
    if (options.address_space_limit != 0 && launcher.empty() && !sanitized) {
        words.insert(words.end(), {"prlimit", "--as=" + std::to_string(options.address_space_limit), "--"});
    }
    if (options.file_size_limit != 0 && launcher.empty()) {
        words.insert(words.end(), {"prlimit", "--fsize=" + std::to_string(options.file_size_limit), "--"});
    }
    words.insert(words.end(), launcher.begin(), launcher.end());
    words.push_back(options.native ? std::string(GOULD2PPM_DEFAULT_EXE) : program_under_test());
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
    case StdinKind::closed:
        break;
    }
    if (options.stdin_kind == StdinKind::closed) {
        check(posix_spawn_file_actions_addclose(&actions, 0), "close stdin");
    } else if (stdin_fd < 0) {
        throw std::runtime_error("cannot open the standard input for the test");
    } else {
        check(posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0), "dup2 stdin");
    }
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

    // An ignored signal stays ignored in the program; every other one has
    // its default action there.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigfillset(&defaults);
    for (const int signal_number : options.ignored_signals) {
        sigdelset(&defaults, signal_number);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    // A group of its own, for a signal to the group (a console's Ctrl-C).
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                              (options.signal_group ? POSIX_SPAWN_SETPGROUP : 0));
    std::vector<void (*)(int)> old_handlers;
    for (const int signal_number : options.ignored_signals) {
        old_handlers.push_back(signal(signal_number, SIG_IGN));
    }
    // The environment, with the fault library preloaded when one is asked.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.push_back(*variable);
    }
    if (!options.fault.empty()) {
        // AddressSanitizer would refuse a library loaded before its own.
        std::string asan_options = "ASAN_OPTIONS=verify_asan_link_order=0";
        for (auto at = environment.begin(); at != environment.end();) {
            if (at->compare(0, 13, "ASAN_OPTIONS=") == 0) {
                asan_options = *at + ":verify_asan_link_order=0";
                at = environment.erase(at);
            } else {
                ++at;
            }
        }
        environment.push_back(asan_options);
        environment.push_back("GOULD2PPM_FAULT=" + options.fault);
        environment.insert(environment.end(), options.fault_settings.begin(), options.fault_settings.end());
        environment.push_back(std::string("LD_PRELOAD=") + GOULD2PPM_FAULT_SHIM);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(&variable[0]);
    }
    envp.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    for (size_t i = 0; i < old_handlers.size(); ++i) {
        signal(options.ignored_signals[i], old_handlers[i]);
    }
    check(spawned, "spawn");
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    RunResult result;
    if (pipe_fds[1] < 0 && options.signal_number != 0 && options.signal_delay_microseconds >= 0) {
        // Once signal_when() holds, when it is given (for as long as the
        // run may take), then after the delay.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30) * timeout_scale();
        while (options.signal_when && !options.signal_when() && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(options.signal_delay_microseconds));
        kill(options.signal_group ? -pid : pid, options.signal_number);
        result.signal_sent = true;
    }

    const bool piped = pipe_fds[1] >= 0;
    bool pipe_open = piped;
    if (piped) {
        close(pipe_fds[0]);
        // The program may stop reading early; a failed write is then expected.
        const auto write_all = [&](size_t from, size_t to) {
            while (from < to) {
                const ssize_t n = write(pipe_fds[1], options.stdin_data.data() + from, to - from);
                if (n <= 0) {
                    break;
                }
                from += static_cast<size_t>(n);
            }
        };
        const size_t size = options.stdin_data.size();
        const size_t first = options.signal_number != 0 ? std::min(size, options.signal_after) : size;
        write_all(0, first);
        bool finish = true;
        if (options.signal_number != 0) {
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30) * timeout_scale();
            bool ready = !options.signal_when;
            while (!ready && std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ready = options.signal_when();
            }
            if (ready && options.signal_after_input_microseconds >= 0) {
                // The last bytes, then the signal about when the image is whole.
                write_all(first, size);
                close(pipe_fds[1]);
                pipe_open = false;
                std::this_thread::sleep_for(std::chrono::microseconds(options.signal_after_input_microseconds));
                kill(pid, options.signal_number);
                result.signal_sent = true;
            } else if (ready) {
                kill(pid, options.signal_number);
                result.signal_sent = true;
            }
            // Otherwise the run is let finish.  After the signal, the pipe
            // stays open until the program has ended: an end of its input
            // would be a report of its own.
            finish = pipe_open && (!ready || options.finish_after_signal);
        }
        if (finish) {
            write_all(first, size);
            close(pipe_fds[1]);
            pipe_open = false;
        }
    }

    // Wait for the program, and kill it at its timeout.
    int wait_status = 0;
    bool killed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds) * timeout_scale();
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

    if (pipe_open) {
        close(pipe_fds[1]);
    }

    result.status = killed                   ? timed_out
                    : WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                             : 128 + WTERMSIG(wait_status);
    if (options.stdin_kind == StdinKind::file) {
        result.stdin_offset = lseek(stdin_fd, 0, SEEK_CUR);
    }
    if (!piped && stdin_fd >= 0) {
        close(stdin_fd);
    }
    if (!options.close_stdout && options.stdout_path.empty()) {
        result.out = read_file(out_path);
    }
    const bool launched = launched_run(options);
    result.err = read_file(err_path);
    result.raw_err = result.err;
    if (launched) {
        // Windows ends the lines of reports written to a file with CR LF:
        // the tests compare their text.
        for (size_t at = result.err.find("\r\n"); at != std::string::npos; at = result.err.find("\r\n", at)) {
            result.err.erase(at, 1);
        }
    }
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

} // namespace

RunResult run_program(const std::vector<std::string>& args, const RunOptions& options)
{
    const bool launched = launched_run(options);
    RunResult result = run_once(args, options);
    // The program never fails without saying why. Under a launcher, a
    // failure with no word and no output is the launcher's own (wine has
    // been seen to end so, once in thousands of starts): run it once more.
    // A fault of the program's own fails the same way again.
    if (launched && result.status == 1 && result.err.empty() && result.out.empty() && !result.signal_sent &&
        options.stdout_path.empty()) {
        fprintf(stderr, "note: the launcher ended with status 1 and said nothing; running it once more\n");
        result = run_once(args, options);
    }
    // Nor does a line of wine's own about its server ("wine client error:
    // ...", on a loaded machine) come from the program: when that is all
    // it said, the start is the launcher's failure too.
    const std::string wine_client = "wine client error:";
    if (launched && result.err.compare(0, wine_client.size(), wine_client) == 0 &&
        result.err.find('\n') == result.err.size() - 1 && result.out.empty() && !result.signal_sent &&
        options.stdout_path.empty()) {
        fprintf(stderr, "note: the launcher failed (%s); running it once more\n",
                result.err.substr(0, result.err.size() - 1).c_str());
        result = run_once(args, options);
    }
    return result;
}
