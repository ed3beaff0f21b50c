// The platform interface on POSIX systems (Linux first): imaging/platform.h.
//
// The output file of --output is opened by the kernel, never by resolving a
// link here, so every check that the kernel makes for the shell's > (file
// and folder permissions, fs.protected_symlinks, fs.protected_regular)
// applies to it.
#include "imaging/platform.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

namespace {

// --- The output file -------------------------------------------------------

// What platform_output_open found and made.  The paths that the signal
// handler removes are set and cleared with the handled signals blocked, so
// it never sees them half made.
struct OutputFile {
    bool truncate = false;      // a regular file written into: emptied first
    int fd = -1;                // what the kernel opened at FILE, until set up
    int written_fd = -1;        // the same, once a stream written into owns it
    dev_t device = 0;           // FILE, a regular file, for the same-file check
    ino_t inode = 0;
    bool identified = false;
    char* target = nullptr;     // the name renamed over
    char* temp = nullptr;       // the temporary file, while it exists: FILE is replaced
    bool made = false;          // FILE did not exist: the open made it
};
OutputFile output;

const char* volatile guarded_temp = nullptr;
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

// The signals whose handler this file installed: those not ignored at start.
sigset_t handled;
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
extern "C" void on_signal(int signal_number)
{
    if (guarded_temp != nullptr) {
        unlink(guarded_temp);
    }
    struct stat info;
    if (guarded_made != nullptr && lstat(guarded_made, &info) == 0 &&
        info.st_dev == guarded_made_device && info.st_ino == guarded_made_inode) {
        unlink(guarded_made);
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
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
        return; // a signal set aside by the caller (nohup's SIGHUP) stays so
    }
    sigaddset(&handled, signal_number);
}

void install_handlers()
{
    if (handlers_installed) {
        return;
    }
    handlers_installed = true;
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

// Forgets the output file, whose paths the handler then no longer removes.
void clear_output()
{
    sigset_t old;
    block_handled(&old);
    guarded_temp = nullptr;
    guarded_made = nullptr;
    restore_mask(&old);
    if (output.fd >= 0) {
        close(output.fd);
    }
    free(output.target);
    free(output.temp);
    output = OutputFile();
}

// The folder part of a name, with its final '/': "" for a name without one.
size_t folder_length(const char* name)
{
    const char* slash = strrchr(name, '/');
    return slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
}

// True when the kernel reaches `name` through a link to an open descriptor
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N): what stands there has no name
// of its own to replace, whatever it is.
bool through_descriptor_link(const char* name)
{
#if defined(__linux__) && defined(SYS_openat2)
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how);
    if (fd >= 0) {
        close(static_cast<int>(fd));
        return false;
    }
    if (errno == ELOOP) {
        return true;
    }
#endif
    // A kernel without openat2: the names that such links have.
    return strncmp(name, "/dev/fd/", 8) == 0 || strncmp(name, "/proc/", 6) == 0 ||
           strcmp(name, "/dev/stdout") == 0 || strcmp(name, "/dev/stderr") == 0 ||
           strcmp(name, "/dev/stdin") == 0;
}

// The name by which the kernel knows the file open at fd, when that name
// still leads to it; nullptr otherwise (a file deleted, or no /proc).
char* name_of_descriptor(int fd, const struct stat& opened)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char* name = static_cast<char*>(malloc(PATH_MAX));
    if (name == nullptr) {
        return nullptr;
    }
    const ssize_t length = readlink(link, name, PATH_MAX);
    struct stat info;
    if (length <= 0 || length >= PATH_MAX || name[0] != '/' ||
        (name[length] = '\0', stat(name, &info) != 0) || info.st_dev != opened.st_dev ||
        info.st_ino != opened.st_ino) {
        free(name);
        return nullptr;
    }
    return name;
}

// A new temporary file, owner-only, in the folder of the target, named
// after it (".scan.ppm.gould2ppm-XXXXXX") so that one that a killed run
// left is recognised, or ".gould2ppm-XXXXXX" when that name is too long.
int make_temp(const char* target, int* fd)
{
    const size_t folder = folder_length(target);
    const char* base = target + folder;
    static const char suffix[] = ".gould2ppm-XXXXXX";
    const size_t base_length = 1 + strlen(base) + sizeof suffix - 1;
    const bool long_form = base_length <= NAME_MAX;
    char* name = static_cast<char*>(malloc(folder + (long_form ? base_length : sizeof suffix - 1) + 1));
    if (name == nullptr) {
        return ENOMEM;
    }
    memcpy(name, target, folder);
    if (long_form) {
        snprintf(name + folder, base_length + 1, ".%s%s", base, suffix);
    } else {
        memcpy(name + folder, suffix, sizeof suffix);
    }
    // The name is guarded before the file exists, so no signal can come
    // between its making and its guard.
    sigset_t old;
    block_handled(&old);
    *fd = mkostemp(name, O_CLOEXEC); // O_EXCL, mode 0600: never an existing file, nor a link
    const int err = *fd < 0 ? errno : 0;
    if (*fd >= 0) {
        output.temp = name;
        guarded_temp = name;
    }
    restore_mask(&old);
    if (*fd < 0) {
        free(name);
    }
    return err;
}

#ifdef __linux__
bool is_acl(const char* attribute)
{
    return strcmp(attribute, "system.posix_acl_access") == 0 ||
           strcmp(attribute, "system.posix_acl_default") == 0;
}

// Copies every extended attribute of `from` to `to`.  An ACL that cannot
// be copied is a failure; another attribute that the system keeps to
// itself (security.*, trusted.* for a user) is left out, as sed -i does.
int copy_attributes(int from, int to)
{
    ssize_t size = flistxattr(from, nullptr, 0);
    if (size <= 0) {
        return 0; // none, or a file system without them
    }
    char* names = static_cast<char*>(malloc(static_cast<size_t>(size)));
    if (names == nullptr) {
        return ENOMEM;
    }
    size = flistxattr(from, names, static_cast<size_t>(size));
    int err = 0;
    for (ssize_t at = 0; err == 0 && at < size; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        const char* attribute = names + at;
        const ssize_t length = fgetxattr(from, attribute, nullptr, 0);
        void* value = length > 0 ? malloc(static_cast<size_t>(length)) : nullptr;
        const ssize_t got = value != nullptr ? fgetxattr(from, attribute, value, static_cast<size_t>(length))
                                             : length;
        if (got >= 0 && fsetxattr(to, attribute, value, static_cast<size_t>(got), 0) != 0 &&
            is_acl(attribute)) {
            err = errno;
        } else if (got < 0 && is_acl(attribute)) {
            err = errno;
        }
        free(value);
    }
    free(names);
    return err;
}
#else
int copy_attributes(int, int)
{
    return 0;
}
#endif

// What a replaced file keeps, as far as the user may: owner and group,
// permission bits (without setuid and setgid when the owner or the group
// changes), and its extended attributes.
int keep_attributes(int from, const struct stat& info, int to)
{
    bool owner_kept = info.st_uid == geteuid();
    bool group_kept = false;
    if (fchown(to, info.st_uid, info.st_gid) == 0) {
        owner_kept = true;
        group_kept = true;
    } else {
        group_kept = fchown(to, static_cast<uid_t>(-1), info.st_gid) == 0;
    }
    mode_t mode = info.st_mode & 07777;
    if (!owner_kept || !group_kept) {
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    }
    if (fchmod(to, mode) != 0) {
        return errno;
    }
    return copy_attributes(from, to);
}

// In a sticky folder only the owner of a file, of the folder, or root may
// rename over it: known now, before any input is read.
int check_replaceable(const char* target, const struct stat& file)
{
    const size_t folder = folder_length(target);
    char* name = static_cast<char*>(malloc(folder + 2));
    if (name == nullptr) {
        return ENOMEM;
    }
    memcpy(name, target, folder);
    strcpy(name + folder, folder == 0 ? "." : "");
    struct stat info;
    const int err = stat(name, &info) != 0 ? errno
                    : (info.st_mode & S_ISVTX) != 0 && geteuid() != 0 && file.st_uid != geteuid() &&
                              info.st_uid != geteuid()
                        ? EPERM
                        : 0;
    free(name);
    return err;
}

} // namespace

void platform_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
            if (opened >= 0 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

// The arguments are the bytes of the names as the system holds them.
int platform_arguments(int*, char***)
{
    return 0;
}

FILE* platform_open_read(const char* path, int* err)
{
    FILE* file = fopen(path, "rb");
    *err = errno;
    struct stat info;
    const bool is_directory = file != nullptr
                                  ? fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)
                                  : stat(path, &info) == 0 && S_ISDIR(info.st_mode);
    if (is_directory) {
        if (file != nullptr) {
            fclose(file);
            file = nullptr;
        }
        *err = EISDIR;
    }
    return file;
}

bool platform_is_terminal(FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

long long platform_bytes_left(FILE* stream)
{
    struct stat info;
    const off_t at = ftello(stream); // what stdio has read ahead is not yet taken
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) && at >= 0 && at <= info.st_size
               ? static_cast<long long>(info.st_size - at)
               : -1;
}

void platform_write_error(const char* text, size_t length)
{
    fwrite(text, 1, length, stderr);
}

int platform_output_open(const char* name, FILE** stream, PlatformOutputStep* step)
{
    clear_output();
    install_handlers();
    *stream = nullptr;
    *step = platform_output_opening;

    // As >: opened for writing, made when missing (a dangling link's
    // target too), but not emptied.  Whether it was missing is asked first.
    struct stat before;
    const bool missing = stat(name, &before) != 0 && errno == ENOENT;
    sigset_t old;
    block_handled(&old);
    const int fd = open(name, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    const int open_err = errno;
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) != 0) {
        info.st_mode = 0;
    }
    if (fd >= 0 && S_ISREG(info.st_mode)) {
        output.device = info.st_dev;
        output.inode = info.st_ino;
        output.identified = true;
        // The name to rename over: the name itself, unless it is a link;
        // then the name of the file that the kernel opened through it.
        // None when it was reached through a descriptor's link.
        struct stat at_name;
        if (through_descriptor_link(name)) {
            output.target = nullptr;
        } else if (lstat(name, &at_name) == 0 && !S_ISLNK(at_name.st_mode) &&
                   at_name.st_dev == info.st_dev && at_name.st_ino == info.st_ino) {
            output.target = strdup(name);
        } else {
            output.target = name_of_descriptor(fd, info);
        }
        // A file that the open made is guarded at once.
        if (missing && output.target != nullptr) {
            output.made = true;
            guarded_made = output.target;
            guarded_made_device = info.st_dev;
            guarded_made_inode = info.st_ino;
        }
    }
    restore_mask(&old);
    if (fd < 0) {
        return open_err;
    }
    output.fd = fd;

    if (output.target == nullptr) {
        // No name of its own: written into, through the kernel's descriptor.
        FILE* file = fdopen(fd, "wb");
        if (file == nullptr) {
            return errno;
        }
        output.fd = -1;
        output.written_fd = fd;
        output.truncate = S_ISREG(info.st_mode);
        *stream = file;
        return 0;
    }

    *step = platform_output_replacing;
    int err = check_replaceable(output.target, info);
    int temp_fd = -1;
    if (err == 0) {
        err = make_temp(output.target, &temp_fd);
    }
    if (err == 0) {
        err = keep_attributes(fd, info, temp_fd);
        if (err != 0) {
            *step = platform_output_keeping;
        }
    }
    FILE* file = err == 0 ? fdopen(temp_fd, "wb") : nullptr;
    if (err == 0 && file == nullptr) {
        err = errno;
    }
    if (err != 0) {
        if (temp_fd >= 0) {
            close(temp_fd);
        }
        platform_output_discard();
        return err;
    }
    close(output.fd);
    output.fd = -1;
    *stream = file;
    return 0;
}

bool platform_output_is_input(FILE* input)
{
    struct stat info;
    return output.identified && input != nullptr && fstat(fileno(input), &info) == 0 &&
           info.st_dev == output.device && info.st_ino == output.inode;
}

int platform_output_begin()
{
    if (!output.truncate) {
        return 0;
    }
    // Nothing is written yet, so the descriptor stands at offset 0.
    output.truncate = false;
    return ftruncate(output.written_fd, 0) == 0 ? 0 : errno;
}

int platform_output_publish()
{
    if (output.temp == nullptr) {
        clear_output(); // written into: nothing to publish
        return 0;
    }
    sigset_t old;
    block_handled(&old);
    sigset_t pending;
    sigpending(&pending);
    bool interrupted = false;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        interrupted = interrupted ||
                      (sigismember(&handled, signal_number) == 1 && sigismember(&pending, signal_number) == 1);
    }
    if (interrupted) {
        restore_mask(&old); // the handler removes the files and ends the run
        platform_output_discard();
        return EINTR;
    }
    if (rename(output.temp, output.target) != 0) {
        const int err = errno;
        restore_mask(&old);
        platform_output_discard();
        return err;
    }
    // Published: from here on, a signal waits for the program to end with
    // its success (the mask stays blocked).
    clear_output();
    return 0;
}

void platform_output_discard()
{
    sigset_t old;
    block_handled(&old);
    if (output.temp != nullptr) {
        unlink(output.temp);
    }
    struct stat info;
    if (output.made && output.target != nullptr && lstat(output.target, &info) == 0 &&
        info.st_dev == output.device && info.st_ino == output.inode) {
        unlink(output.target);
    }
    clear_output();
    restore_mask(&old);
}
