// The platform interface on POSIX systems, platform.h: the signals that
// would end the program while an output file is open (its temporary file
// goes with it), the workers of a batch that a signal ends first, and a
// batch's deferral of the first signal until its results are written.
#include "platform/posix.h"

namespace posix {

// --- Signals ---------------------------------------------------------------

// What the signal handler removes: the temporary file, and a FILE that the
// run made (through a dangling link), both names in `folder`.  They are
// set and cleared with the handled signals blocked, so it never sees them
// half made.
volatile int guarded_folder = -1;
const char* volatile guarded_temp = nullptr;
volatile int guarded_made_folder = -1;
const char* volatile guarded_made = nullptr;
volatile dev_t guarded_made_device = 0;
volatile ino_t guarded_made_inode = 0;

// Every catchable signal whose default action ends the process.  SIGXFSZ
// is not among them: it is ignored while the temporary file is written, so
// that a write beyond the file-size limit fails with EFBIG and is reported.
const int fixed_signals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
    SIGPROF, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// The signals whose handler this file installed: those neither ignored nor
// blocked at start.  A signal that the caller blocked stays blocked, and
// one pending then is the caller's, not one that arrived during the run.
sigset_t handled;
sigset_t start_mask;
bool handlers_installed = false;

void block_handled(sigset_t* old)
{
    sigprocmask(SIG_BLOCK, &handled, old);
}

void restore_mask(const sigset_t* old)
{
    sigprocmask(SIG_SETMASK, old, nullptr);
}

// Removes what the run made and ends the program by the same signal, as it
// would have ended without the handler.  Only async-signal-safe calls.
// The workers of a batch (-j), which a signal that ends this process ends
// first, and waits for, so that none is left with a temporary file.
volatile pid_t worker_pids[max_workers];
volatile int worker_count = 0;

// A batch's first signal is deferred (platform_defer_interruption): taken
// here, then ended by platform_end_interrupted.
volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t deferred_signal = 0;
volatile int reading_fd = -1;
int null_fd = -1; // /dev/null, for the input that a deferred signal ends

extern "C" void on_signal(int signal_number)
{
    for (int i = 0; i < worker_count; ++i) {
        if (worker_pids[i] > 0) {
            kill(worker_pids[i], signal_number);
        }
    }
    for (int i = 0; i < worker_count; ++i) {
        if (worker_pids[i] > 0) {
            waitpid(worker_pids[i], nullptr, 0);
        }
    }
    if (deferring != 0 && deferred_signal == 0) {
        deferred_signal = signal_number;
        // The input ends now: a read that the signal did not cut short
        // (it came before) never waits on a pipe that stalls.
        if (null_fd >= 0 && reading_fd >= 0) {
            dup2(null_fd, reading_fd);
        }
        return;
    }
    if (guarded_temp != nullptr) {
        unlinkat(guarded_folder, guarded_temp, 0);
    }
    struct stat info;
    if (guarded_made != nullptr && fstatat(guarded_made_folder, guarded_made, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == guarded_made_device && info.st_ino == guarded_made_inode) {
        unlinkat(guarded_made_folder, guarded_made, 0);
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number); // delivered once the handler returns
}

void add_handler(int signal_number)
{
    struct sigaction old;
    if (sigaction(signal_number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
        old.sa_handler != SIG_DFL || sigismember(&start_mask, signal_number) == 1) {
        // Set aside by the caller (nohup's SIGHUP, a blocked signal), or
        // handled already (a harness that runs the program in its own
        // process; a program just started has only the defaults): stays so.
        return;
    }
    sigaddset(&handled, signal_number);
}

void install_handlers()
{
    if (handlers_installed) {
        return;
    }
    handlers_installed = true;
    sigprocmask(SIG_BLOCK, nullptr, &start_mask);
    sigemptyset(&handled);
    for (const int signal_number : fixed_signals) {
        add_handler(signal_number);
    }
#ifdef SIGRTMIN
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        add_handler(signal_number);
    }
#endif
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    action.sa_mask = handled; // one handler at a time
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&handled, signal_number) == 1) {
            sigaction(signal_number, &action, nullptr);
        }
    }
    struct sigaction old;
    if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        signal(SIGXFSZ, SIG_IGN);
    }
}

// True when a handled signal arrived while they were blocked.
bool handled_signal_pending()
{
    sigset_t pending;
    sigpending(&pending);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&handled, signal_number) == 1 && sigismember(&pending, signal_number) == 1) {
            return true;
        }
    }
    return false;
}

// A publish left the handled signals blocked, for platform_output_next.
bool mask_held = false;

} // namespace posix

using namespace posix;

// A publish holds the signals until the program ends; a batch that goes on
// to another file lets them through again.
void platform_output_next()
{
    if (handlers_installed && mask_held) {
        restore_mask(&start_mask);
        mask_held = false;
    }
}

void platform_defer_interruption()
{
    install_handlers();
    if (null_fd < 0) {
        null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    deferring = 1;
}

bool platform_interrupted()
{
    return deferred_signal != 0;
}

void platform_end_interrupted()
{
    const int signal_number = deferred_signal;
    if (signal_number == 0) {
        return;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    raise(signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr); // delivered here, if a publish held it
    _exit(128 + signal_number);
}

