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
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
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

} // namespace

extern "C" int fclose(FILE* stream)
{
    static const auto real = next<int (*)(FILE*)>("fclose");
    const bool temp = stream != nullptr && is_temp_descriptor(fileno(stream));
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
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (fault_is("look-again") && !replaced && (flags & O_NOFOLLOW) != 0 && (flags & O_ACCMODE) == O_WRONLY &&
        !is_temp_name(name)) {
        replaced = true;
        errno = ELOOP;
        return -1;
    }
    return real(folder, name, flags, mode);
}
