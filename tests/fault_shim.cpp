// Faults that no real file system gives on demand, for the -o tests: a
// library that the test preloads into the program under test (LD_PRELOAD)
// and steers with GOULD2PPM_FAULT, which the program itself never reads.
// Each fault touches the temporary file of -o only, which it knows by its
// name (".NAME.gould2ppm-XXXXXX"):
//
//   close                  the temporary file's fclose fails with EIO
//   acl                    its access ACL cannot be set (EOPNOTSUPP)
//   signal-before-rename   SIGTERM arrives once the signals are held for
//                          the publishing, before the rename
//   signal-after-rename    SIGTERM arrives just after the rename
//   no-proc                /proc names no open file, as when it is not
//                          mounted
//   no-rename2             the file system has no rename that never
//                          replaces (renameat2 fails with EINVAL)
//   unlink-temp            the same, and the temporary name cannot then be
//                          removed (EIO), the first time
//   look-again             FILE is replaced by a link, once, between its
//                          first look and its opening (ELOOP)
//
// and faults of a batch, which touch what their settings name:
//
//   run-before-open        the shell command GOULD2PPM_FAULT_RUN runs just
//   run-before-fopen       before the GOULD2PPM_FAULT_AT-th (default 1st)
//                          open() or fopen() of the name GOULD2PPM_FAULT_PATH,
//                          as another process would change the files then
//   case-blind             every file system says it is vfat, which finds
//                          a name in any case
//   case-blind-names       every folder finds a name in any case (ASCII)
//                          as fstatat asks it, though the file system says
//                          nothing of it: the folder is asked by its entries
//   worker-dies            a worker of -j is killed (SIGKILL) as it starts
//   frame-size             a worker's write to its standard output of more
//                          than 512 bytes (more than a pipe writes at once
//                          on every system) fails with EIO
//   give-fails             the batch's first write of the next files to a
//                          worker ('S' frames) fails with EPIPE, as when that
//                          worker has ended
//   slow-unlink            removing a temporary file takes 300 ms, and every
//                          temporary file has a name (as named-temp)
//   flip-byte              as named-temp, and the middle byte of each
//                          temporary file turned when its stream is closed
//   named-temp             no file system makes a file without a name
//                          (O_TMPFILE): a batch's temporary files are named,
//                          for a test to see them
#include <dlfcn.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool fault_is(const char* name)
{
    const char* fault = getenv("GOULD2PPM_FAULT");
    return fault != nullptr && strcmp(fault, name) == 0;
}

bool is_temp_name(const char* name)
{
    return name != nullptr && strstr(name, ".gould2ppm-") != nullptr;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

ssize_t real_readlink(const char* path, char* buffer, size_t size)
{
    static const auto real = next<ssize_t (*)(const char*, char*, size_t)>("readlink");
    return real(path, buffer, size);
}

bool is_temp_descriptor(int fd)
{
    char link[64];
    char name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = real_readlink(link, name, sizeof name - 1);
    if (length <= 0) {
        return false;
    }
    name[length] = '\0';
    return is_temp_name(name);
}

bool temp_closed = false;
bool signal_raised = false;

// Whether an open's flags make a file, whose mode then follows them.
bool takes_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

extern "C" int fclose(FILE* stream)
{
    static const auto real = next<int (*)(FILE*)>("fclose");
    const bool temp = stream != nullptr && is_temp_descriptor(fileno(stream));
    if (temp && fault_is("flip-byte") && (fcntl(fileno(stream), F_GETFL) & O_ACCMODE) != O_RDONLY &&
        fflush(stream) == 0) {
        // The file written is not what was written: its middle byte
        // turned, as a failing disk or a writer's fault would leave it.
        const off_t size = lseek(fileno(stream), 0, SEEK_END);
        unsigned char byte = 0;
        if (size > 0 && pread(fileno(stream), &byte, 1, size / 2) == 1) {
            byte = static_cast<unsigned char>(~byte);
            if (pwrite(fileno(stream), &byte, 1, size / 2) != 1) {
                abort();
            }
        }
    }
    const int result = real(stream);
    if (temp) {
        temp_closed = true;
        if (fault_is("close")) {
            errno = EIO;
            return EOF;
        }
    }
    return result;
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    if (fault_is("acl") && strcmp(name, "system.posix_acl_access") == 0 && is_temp_descriptor(fd)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(fd, name, value, size, flags);
}

extern "C" int sigprocmask(int how, const sigset_t* set, sigset_t* old)
{
    static const auto real = next<int (*)(int, const sigset_t*, sigset_t*)>("sigprocmask");
    const int result = real(how, set, old);
    if (how == SIG_BLOCK && set != nullptr && sigismember(set, SIGTERM) == 1 && temp_closed &&
        !signal_raised && fault_is("signal-before-rename")) {
        signal_raised = true;
        raise(SIGTERM); // held: pending until the mask lets it through
    }
    return result;
}

namespace {

void after_rename(int result, const char* from)
{
    if (result == 0 && is_temp_name(from) && !signal_raised && fault_is("signal-after-rename")) {
        signal_raised = true;
        raise(SIGTERM);
    }
}

} // namespace

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = real(from_folder, from, to_folder, to);
    after_rename(result, from);
    return result;
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned flags)
{
    static const auto real = next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    if ((fault_is("no-rename2") || fault_is("unlink-temp")) && is_temp_name(from)) {
        errno = EINVAL;
        return -1;
    }
    const int result = real(from_folder, from, to_folder, to, flags);
    after_rename(result, from);
    return result;
}

extern "C" ssize_t readlink(const char* path, char* buffer, size_t size)
{
    if (fault_is("no-proc") && strncmp(path, "/proc/", 6) == 0) {
        errno = ENOENT;
        return -1;
    }
    return real_readlink(path, buffer, size);
}

extern "C" int unlinkat(int folder, const char* name, int flags)
{
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    static bool failed = false;
    if (fault_is("slow-unlink") && is_temp_name(name)) {
        const struct timespec pause = {0, 300000000};
        nanosleep(&pause, nullptr);
    }
    if (fault_is("unlink-temp") && is_temp_name(name) && !failed) {
        failed = true;
        errno = EIO;
        return -1;
    }
    return real(folder, name, flags);
}

extern "C" int openat(int folder, const char* name, int flags, ...)
{
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    static bool replaced = false;
    mode_t mode = 0;
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    if (takes_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (unnamed && (fault_is("named-temp") || fault_is("slow-unlink") || fault_is("flip-byte"))) {
        errno = EOPNOTSUPP;
        return -1;
    }
    if (fault_is("look-again") && !replaced && (flags & O_NOFOLLOW) != 0 && (flags & O_ACCMODE) == O_WRONLY &&
        !is_temp_name(name)) {
        replaced = true;
        errno = ELOOP;
        return -1;
    }
    return real(folder, name, flags, mode);
}

namespace {

// run-before-open and run-before-fopen: the command, once, before the
// open of the name that the settings give.
void run_before(const char* fault, const char* path)
{
    static int seen = 0;
    const char* wanted = getenv("GOULD2PPM_FAULT_PATH");
    const char* command = getenv("GOULD2PPM_FAULT_RUN");
    const char* at = getenv("GOULD2PPM_FAULT_AT");
    if (!fault_is(fault) || wanted == nullptr || command == nullptr || path == nullptr ||
        strcmp(path, wanted) != 0 || ++seen != (at != nullptr ? atoi(at) : 1)) {
        return;
    }
    unsetenv("LD_PRELOAD"); // the command's own programs run as they are
    if (system(command) != 0) {
        fprintf(stderr, "fault_shim: '%s' failed\n", command);
    }
}

// A worker of -j: the program started with --worker.
bool is_worker()
{
    FILE* command_line = fopen("/proc/self/cmdline", "rb");
    if (command_line == nullptr) {
        return false;
    }
    char words[4096];
    const size_t n = fread(words, 1, sizeof words, command_line);
    fclose(command_line);
    for (size_t at = 0; at < n; at += strlen(words + at) + 1) {
        if (n - at >= 9 && memcmp(words + at, "--worker", 9) == 0) {
            return true;
        }
    }
    return false;
}

__attribute__((constructor)) void kill_worker()
{
    if (fault_is("worker-dies") && is_worker()) {
        raise(SIGKILL);
    }
}

int opened(const char* fault, const char* name, int flags, va_list args, const char* real_name)
{
    const auto real = next<int (*)(const char*, int, ...)>(real_name);
    mode_t mode = 0;
    if (takes_mode(flags)) {
        mode = static_cast<mode_t>(va_arg(args, int));
    }
    run_before(fault, name);
    return real(name, flags, mode);
}

template <typename Statfs>
void as_vfat(int result, Statfs* info)
{
    if (result == 0 && fault_is("case-blind")) {
        info->f_type = 0x4d44;
    }
}

} // namespace

extern "C" int open(const char* name, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = opened("run-before-open", name, flags, args, "open");
    va_end(args);
    return fd;
}

extern "C" int open64(const char* name, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const int fd = opened("run-before-open", name, flags, args, "open64");
    va_end(args);
    return fd;
}

extern "C" FILE* fopen(const char* name, const char* mode)
{
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    run_before("run-before-fopen", name);
    return real(name, mode);
}

extern "C" FILE* fopen64(const char* name, const char* mode)
{
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    run_before("run-before-fopen", name);
    return real(name, mode);
}

extern "C" int fstatfs(int fd, struct statfs* info)
{
    static const auto real = next<int (*)(int, struct statfs*)>("fstatfs");
    const int result = real(fd, info);
    as_vfat(result, info);
    return result;
}

extern "C" int fstatfs64(int fd, struct statfs64* info)
{
    static const auto real = next<int (*)(int, struct statfs64*)>("fstatfs64");
    const int result = real(fd, info);
    as_vfat(result, info);
    return result;
}

namespace {

// case-blind-names: the entry of the folder that a name names in another
// case, or false.
bool entry_in_any_case(int folder, const char* name, char* found, size_t size)
{
    if (strchr(name, '/') != nullptr) {
        return false;
    }
    static const auto real_openat = next<int (*)(int, const char*, int, ...)>("openat");
    const int fd = real_openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (listing == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    bool match = false;
    while (struct dirent* entry = readdir(listing)) {
        if (strcasecmp(entry->d_name, name) == 0 && strlen(entry->d_name) < size) {
            strcpy(found, entry->d_name);
            match = true;
            break;
        }
    }
    closedir(listing);
    return match;
}

// A worker, asked once.
bool in_worker()
{
    static const int worker = is_worker() ? 1 : 0;
    return worker == 1;
}

} // namespace

namespace {

// fstatat and fstatat64 alike: case-blind-names finds a name in any case.
template <typename Stat>
int stat_in_any_case(const char* real_name, int folder, const char* name, Stat* info, int flags)
{
    const auto real = next<int (*)(int, const char*, Stat*, int)>(real_name);
    const int result = real(folder, name, info, flags);
    char found[256];
    if (result != 0 && errno == ENOENT && fault_is("case-blind-names") &&
        entry_in_any_case(folder, name, found, sizeof found)) {
        return real(folder, found, info, flags);
    }
    return result;
}

} // namespace

extern "C" int fstatat(int folder, const char* name, struct stat* info, int flags)
{
    return stat_in_any_case("fstatat", folder, name, info, flags);
}

extern "C" int fstatat64(int folder, const char* name, struct stat64* info, int flags)
{
    return stat_in_any_case("fstatat64", folder, name, info, flags);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    static bool given = false;
    if (fault_is("frame-size") && fd == STDOUT_FILENO && size > 512 && in_worker()) {
        errno = EIO;
        return -1;
    }
    if (fault_is("give-fails") && !given && size != 0 && size % 13 == 0 &&
        static_cast<const char*>(bytes)[0] == 'S' && !in_worker()) {
        given = true;
        errno = EPIPE;
        return -1;
    }
    return real(fd, bytes, size);
}
