// The platform interface on POSIX systems, platform.h: the workers of a
// batch (-j), the program started again, and the messages they write.
#include "platform/posix.h"

using namespace posix;

unsigned platform_cores()
{
    // sysconf gives -1 when the count is unknown; that and 0 both become 1, so a caller can divide
    // by the result.
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? static_cast<unsigned>(cores) : 1;
}

// Returns 0 or an errno value. An error partway leaves the workers already pushed running, so they
// still have to be ended and waited for. `results` is left untouched when the program's own path
// or the result pipe can't be had.
int platform_start_workers(int count, const std::vector<std::string>& args, std::vector<PlatformWorker>* workers,
                           FILE** results)
{
    install_handlers();
    workers->clear();
    if (count > max_workers) {
        count = max_workers;
    }
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink neither terminates the path nor reports that it cut it short, so a length that
    // fills the buffer counts as a failure.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof self - 1) {
        return ENOENT;
    }
    self[length] = '\0';
    int result_pipe[2];
    // Shared by the whole batch for results, while each worker gets an input pipe of its own.
    // Without O_CLOEXEC a later worker would inherit the write ends of earlier input pipes, and
    // those workers would never see their input end. dup2 clears the flag on the copies at 0 and
    // 1.
    if (pipe2(result_pipe, O_CLOEXEC) != 0) {
        return errno;
    }
    std::vector<std::string> words = {self};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // Points into `words`, which must not change until the last spawn.
        argv.push_back(&word[0]);
    }
    argv.push_back(nullptr);
    int err = 0;
    for (int i = 0; i < count && err == 0; ++i) {
        int input_pipe[2];
        if (pipe2(input_pipe, O_CLOEXEC) != 0) {
            err = errno;
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input_pipe[0], 0);
        posix_spawn_file_actions_adddup2(&actions, result_pipe[1], 1);
        // The worker starts with the signal mask that this program started
        // with (the signals set aside then are the worker's too), though
        // the handled ones are held here until its pid is known.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setsigmask(&attributes, &start_mask);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        sigset_t old;
        // A signal between the spawn and the recording of the pid would run on_signal without this
        // worker in its list, and leave it running.
        block_handled(&old);
        pid_t pid = -1;
        err = posix_spawn(&pid, self, &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (err == 0) {
            worker_pids[worker_count] = pid;
            worker_count = worker_count + 1;
        }
        restore_mask(&old);
        posix_spawn_file_actions_destroy(&actions);
        close(input_pipe[0]);
        FILE* input = err == 0 ? fdopen(input_pipe[1], "wb") : nullptr;
        if (input == nullptr) {
            close(input_pipe[1]);
            err = err != 0 ? err : errno;
            break;
        }
        workers->push_back({input, static_cast<long long>(pid)});
    }
    // The workers now hold the only write ends, so a read of the results ends once the last of
    // them exits.
    close(result_pipe[1]);
    *results = fdopen(result_pipe[0], "rb");
    if (*results == nullptr) {
        close(result_pipe[0]);
        err = err != 0 ? err : errno;
    }
    return err;
}

// Writes straight to the descriptor, past the FILE's buffer, until all bytes are taken. Returns 0
// or an errno value.
int platform_write_worker(PlatformWorker* worker, const void* bytes, size_t size)
{
    if (worker->input == nullptr) {
        return EPIPE; // given its end already
    }
    // SIGPIPE held for the write alone, so that a worker that has ended
    // gives EPIPE; the signal that the write raised is then taken back.
    sigset_t pipe_signal;
    sigset_t old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool pending_before = sigismember(&pending, SIGPIPE) == 1;
    const int fd = fileno(worker->input);
    const char* at = static_cast<const char*>(bytes);
    int err = 0;
    while (size != 0) {
        const ssize_t written = write(fd, at, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of 0 bytes sets no errno and could repeat forever, so it ends as EIO.
            err = written < 0 ? errno : EIO;
            break;
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
    // A SIGPIPE that was pending before the write is not ours to take. The zero timeout keeps the
    // call from waiting.
    if (err == EPIPE && !pending_before) {
        const struct timespec now = {0, 0};
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return err;
}

void platform_end_worker(PlatformWorker* worker)
{
    if (worker->input != nullptr) {
        fclose(worker->input);
        // Null marks the input as ended: a second call does nothing, and platform_write_worker
        // gives EPIPE.
        worker->input = nullptr;
    }
}

// Unlike platform_write_worker, this leaves SIGPIPE as it is.
bool platform_write_message(const void* bytes, size_t size)
{
    const char* at = static_cast<const char*>(bytes);
    while (size != 0) {
        const ssize_t written = write(STDOUT_FILENO, at, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        at += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Returns the highest code among the workers, with a signal counted as 128 plus its number: exits
// 0 and 2 and a death by SIGKILL (9) give 137. A worker stuck writing to a full result pipe would
// keep this waiting.
int platform_wait_workers(std::vector<PlatformWorker>* workers)
{
    int worst = 0;
    // All inputs end before the first wait, so that no worker still waits for input while another
    // is waited for.
    for (PlatformWorker& worker : *workers) {
        platform_end_worker(&worker);
    }
    for (PlatformWorker& worker : *workers) {
        int status = 0;
        while (waitpid(static_cast<pid_t>(worker.handle), &status, 0) < 0 && errno == EINTR) {
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        worst = code > worst ? code : worst;
    }
    sigset_t old;
    // on_signal must not signal these pids any more, since the system may give them to other
    // processes.
    block_handled(&old);
    worker_count = 0;
    restore_mask(&old);
    workers->clear();
    return worst;
}
