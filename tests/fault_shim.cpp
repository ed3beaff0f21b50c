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
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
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

bool is_temp_descriptor(int fd)
{
    char link[64];
    char name[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, name, sizeof name - 1);
    if (length <= 0) {
        return false;
    }
    name[length] = '\0';
    return is_temp_name(name);
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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
    const int result = real(from_folder, from, to_folder, to, flags);
    after_rename(result, from);
    return result;
}
