// The platform interface on POSIX systems (Linux first), platform.h: the
// output file of -o and of a batch's images, from its opening to its
// publishing (the signals that would end the program meanwhile are
// posix_signals.cpp's).
//
// The output file of --output.  FILE's folder is opened once, and every
// later step is taken relative to it (fstatat, openat, renameat), so that
// no step sees another file than the one before it.  What FILE's last
// component is when it is looked at decides everything:
//
//   last component       how it is opened               where the image goes
//   -------------------  -----------------------------  ----------------------------------
//   missing              not at all                     a temporary file in the folder, made
//                                                       as > makes FILE (umask, the folder's
//                                                       default ACL); published by a rename
//                                                       that never replaces (a FILE made
//                                                       meanwhile is reported): FILE appears
//                                                       only whole
//   regular file         O_NOFOLLOW, for its checks     a temporary file that takes FILE's
//                                                       owner, group, mode, ACL and extended
//                                                       attributes, exactly; renamed over the
//                                                       name
//   mount point          O_NOFOLLOW                     written into, emptied at the first byte
//   link to a            as >, by the kernel            written into (a regular file emptied
//   descriptor                                          at the first byte): /dev/stdout,
//                                                       /dev/fd/N, /proc/self/fd/N
//   any other link       as >, by the kernel, which     the file it leads to, by the name that
//                        applies fs.protected_symlinks  the kernel gives for it (or, without
//                        (a dangling link's target is   /proc, the name that following the
//                        made, as > makes it)           links hop by hop gives), replaced as
//                                                       a regular file above; a device or
//                                                       FIFO there is written into
//   device, FIFO         as >, signals not held (a      written into
//                        FIFO waits for its reader)
//   folder               refused: Is a directory
//
// A batch's image without --force (platform_output_new) takes the first
// row only: anything at its last component, a dangling link too, is
// EEXIST, and the rename that publishes it never replaces.
//
// A file replaced or removed by another process between two steps is
// looked at again from the start; what is renamed over is always a name in
// the folder opened at first, never an unlinked file written into.
#include "platform/posix.h"

namespace posix {

// --- The output file -------------------------------------------------------

} // namespace posix

// What platform_output_open found and made: the handle of an open output.
struct PlatformOutput {
    int folder = -1;            // the folder of what is renamed over (O_PATH),
                                // closed through close_folder
    int unnamed = -1;           // a file without a name yet (O_TMPFILE), linked
                                // to target when whole
    char* target = nullptr;     // the name renamed over, in folder
    char* temp = nullptr;       // the temporary file, in folder, while it exists
    bool replace = false;       // the rename replaces target; else it must not exist
    bool made = false;          // the open made target (a dangling link's)
    bool truncate = false;      // a regular file written into: emptied first
    int written_fd = -1;        // what is written into, once a stream owns it
    dev_t device = 0;           // the regular file at FILE, for the same-file check
    ino_t inode = 0;
    bool identified = false;
};

namespace posix {


// Forgets the output file, whose names the handler then no longer removes.
void clear_output(PlatformOutput* output)
{
    if (guarded_temp != nullptr || guarded_made != nullptr) {
        sigset_t old;
        block_handled(&old);
        guarded_temp = nullptr;
        guarded_made = nullptr;
        guarded_folder = -1;
        guarded_made_folder = -1;
        restore_mask(&old);
    }
    close_folder(output->folder);
    if (output->unnamed >= 0) {
        close(output->unnamed);
    }
    free(output->target);
    free(output->temp);
    *output = PlatformOutput();
}

// True when `base` in `folder` is a link to an open descriptor (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N), or leads to one: what stands there has no
// name of its own to replace, whatever it is.  Only this last component
// counts: a folder named through /proc/self/cwd is an ordinary folder.
bool is_descriptor_link(int folder, const char* base, const char* name)
{
#if defined(__linux__) && defined(SYS_openat2)
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, folder, base, &how, sizeof how);
    if (fd >= 0) {
        close(static_cast<int>(fd));
        return false;
    }
    if (errno == ELOOP) {
        return true;
    }
    if (errno != ENOSYS && errno != EPERM) {
        return false; // a dangling link, or one that the kernel refuses: no descriptor
    }
#endif
    // A kernel without openat2: a link in procfs, or one of the names that
    // lead there.
#ifdef __linux__
    struct statfs system;
    if (fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
        return true;
    }
#endif
    return strncmp(name, "/dev/fd/", 8) == 0 || strcmp(name, "/dev/stdout") == 0 ||
           strcmp(name, "/dev/stderr") == 0 || strcmp(name, "/dev/stdin") == 0;
}

// True when the file open at fd is the root of a mount (a file bind-mounted
// over another): it cannot be renamed over.
bool is_mount_point(int fd, int folder)
{
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
    struct statx info;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
#endif
    // Without the attribute: a file on another device than its folder.
    struct stat file;
    struct stat dir;
    return fstat(fd, &file) == 0 && fstat(folder, &dir) == 0 && file.st_dev != dir.st_dev;
}

// Where the regular file open at fd, reached through a link, has its name:
// its folder, opened, and its last component, which still leads to that
// very file.  ENOENT when the system gives no such name (no /proc); EAGAIN
// when the name it gives leads elsewhere now (the file was replaced or
// removed: "... (deleted)").  A name too long for PATH_MAX is no name.
int name_of_descriptor(int fd, const struct stat& opened, int* folder, char** base)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path - 1) {
        return ENOENT;
    }
    path[length] = '\0';
    const char* last = nullptr;
    if (path[0] != '/' || open_folder(path, &last, folder) != 0) {
        return EAGAIN;
    }
    struct stat info;
    if (*last == '\0' || fstatat(*folder, last, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        info.st_dev != opened.st_dev || info.st_ino != opened.st_ino || (*base = strdup(last)) == nullptr) {
        close(*folder);
        *folder = -1;
        return EAGAIN;
    }
    return 0;
}

// The same chain, which must end at the regular file that the kernel
// opened: EAGAIN when it leads elsewhere now.
int follow_links(int folder, const char* base, const struct stat& opened, int* found_folder, char** found_base)
{
    ChainEnd end;
    int err = chain_end(folder, base, &end);
    if (err != 0) {
        return err == ENOENT || err == ENOTDIR ? EAGAIN : err;
    }
    if (!end.found || !S_ISREG(end.info.st_mode) || end.info.st_dev != opened.st_dev ||
        end.info.st_ino != opened.st_ino) {
        close(end.folder);
        return EAGAIN;
    }
    *found_base = strdup(end.base.c_str());
    if (*found_base == nullptr) {
        close(end.folder);
        return ENOMEM;
    }
    *found_folder = end.folder;
    return 0;
}

// A new temporary file in the output folder, named after the target
// (".scan.ppm.gould2ppm-XXXXXX") so that one that a killed run left is
// recognised, or ".gould2ppm-XXXXXX" when that name is too long.  Made
// with O_EXCL, so never an existing file nor a link, with `mode` (0600 for
// a file that takes on FILE's attributes; 0666 for a new FILE, which the
// umask and the folder's default ACL then shape as they shape >'s).
int make_temp(PlatformOutput* output, int mode, int* fd)
{
    static const char suffix[] = ".gould2ppm-";
    const size_t long_length = 1 + strlen(output->target) + sizeof suffix - 1 + 6;
    const bool long_form = long_length <= NAME_MAX;
    const size_t length = long_form ? long_length : sizeof suffix - 1 + 6;
    char* name = static_cast<char*>(malloc(length + 1));
    if (name == nullptr) {
        return ENOMEM;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(getpid()) << 32) ^
                              static_cast<unsigned long long>(now.tv_sec);
    int err = EEXIST;
    for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
        if (long_form) {
            snprintf(name, length + 1, ".%s%s", output->target, suffix);
        } else {
            memcpy(name, suffix, sizeof suffix);
        }
        for (size_t i = length - 6; i < length; ++i) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            name[i] = letters[(seed >> 33) % (sizeof letters - 1)];
        }
        name[length] = '\0';
        // The name is guarded before the file exists, so no signal can
        // come between its making and its guard.
        sigset_t old;
        block_handled(&old);
        *fd = openat(output->folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(mode));
        err = *fd < 0 ? errno : 0;
        if (*fd >= 0) {
            output->temp = name;
            guarded_folder = output->folder;
            guarded_temp = name;
        }
        restore_mask(&old);
    }
    if (err != 0) {
        free(name);
    }
    return err;
}

// In a sticky folder only the owner of a file, of the folder, or root may
// rename over it: known now, before any input is read.
int check_replaceable(PlatformOutput* output, const struct stat& file)
{
    struct stat info;
    if (fstat(output->folder, &info) != 0) {
        return errno;
    }
    return (info.st_mode & S_ISVTX) != 0 && geteuid() != 0 && file.st_uid != geteuid() &&
                   info.st_uid != geteuid()
               ? EPERM
               : 0;
}

// The stream of an image's descriptor.  The layer gives it whole buffers
// of bytes, so it keeps none of its own: no buffer is made for it (and no
// look at the file to size one).
FILE* open_stream(int fd)
{
    FILE* const file = fdopen(fd, "wb");
    if (file != nullptr) {
        setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
}

// The stream that the image is written into, through what the kernel
// opened: a regular file there is emptied at the first byte.
int write_into(PlatformOutput* output, int fd, const struct stat& info, FILE** stream)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = open_stream(fd);
    if (file == nullptr) {
        const int err = errno;
        close(fd);
        return err;
    }
    output->written_fd = fd;
    output->truncate = S_ISREG(info.st_mode);
    if (output->truncate) {
        output->device = info.st_dev;
        output->inode = info.st_ino;
        output->identified = true;
    }
    *stream = file;
    return 0;
}

// The image replaces the regular file open at fd, named target in folder:
// it is written to a temporary file beside it that takes on its attributes.
int replace(PlatformOutput* output, int fd, const struct stat& info, FILE** stream, PlatformOutputStep* step)
{
    output->replace = true;
    output->device = info.st_dev;
    output->inode = info.st_ino;
    output->identified = true;
    *step = platform_output_replacing;
    int err = check_replaceable(output, info);
    int temp_fd = -1;
    if (err == 0) {
        err = make_temp(output, 0600, &temp_fd);
    }
    if (err == 0) {
        bool keeping;
        err = keep_attributes(fd, info, temp_fd, &keeping);
        if (err != 0 && keeping) {
            *step = platform_output_keeping;
        }
    }
    close(fd);
    FILE* file = err == 0 ? open_stream(temp_fd) : nullptr;
    if (err == 0 && file == nullptr) {
        err = errno;
    }
    if (err != 0 && temp_fd >= 0) {
        close(temp_fd);
    }
    *stream = file;
    return err;
}

// A batch's new image, where the file system makes a file without a name
// (O_TMPFILE): made as > would make FILE, with no name for a signal to
// leave behind, linked to FILE's name once whole (a link never replaces).
// ENOTSUP where there is no such file: a named one is made instead.
int make_unnamed(PlatformOutput* output, FILE** stream)
{
#if defined(__linux__) && defined(O_TMPFILE)
    static bool unsupported = false;
    if (unsupported) {
        return ENOTSUP;
    }
    // Read and write: --verify reads the image back before the link.
    const int fd = openat(output->folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL || err == ENOENT) {
            unsupported = err != ENOENT; // ENOENT: this folder's file system alone
            return ENOTSUP;
        }
        return err;
    }
    // The stream's close ends its descriptor; this one stays for the link.
    output->unnamed = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    FILE* file = output->unnamed >= 0 ? open_stream(fd) : nullptr;
    if (file == nullptr) {
        const int err = errno;
        close(fd);
        return err;
    }
    *stream = file;
    return 0;
#else
    (void)stream;
    return ENOTSUP;
#endif
}

// Links the unnamed file to FILE's name, which must be free: with the
// descriptor itself where the process may (AT_EMPTY_PATH), else through
// its name in /proc.
int link_unnamed(PlatformOutput* output)
{
#if defined(__linux__) && defined(AT_EMPTY_PATH)
    static bool by_proc = false;
    if (!by_proc) {
        if (linkat(output->unnamed, "", output->folder, output->target, AT_EMPTY_PATH) == 0) {
            return 0;
        }
        if (errno != ENOENT && errno != EPERM) {
            return errno;
        }
    }
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", output->unnamed);
    if (linkat(AT_FDCWD, name, output->folder, output->target, AT_SYMLINK_FOLLOW) != 0) {
        return errno;
    }
    by_proc = true;
    return 0;
#else
    return ENOTSUP;
#endif
}

// FILE is missing: the image goes to a temporary file, made as > would
// make FILE, which appears under FILE's name only when it is whole.
int make_new(PlatformOutput* output, FILE** stream)
{
    int temp_fd = -1;
    int err = make_temp(output, 0666, &temp_fd);
    FILE* file = err == 0 ? open_stream(temp_fd) : nullptr;
    if (err == 0 && file == nullptr) {
        err = errno;
        close(temp_fd);
    }
    *stream = file;
    return err;
}

// Opens what a link at base leads to, as > would: the kernel follows it
// and makes a missing target.  The open never waits (O_NONBLOCK), so the
// signals are held around it and around the guard of a target that it
// made; a FIFO without a reader is opened again without them, to wait.
// Returns 0 with a stream, an errno, or EAGAIN to look again.
int open_through_link(PlatformOutput* output, const char* base, const char* name, FILE** stream, PlatformOutputStep* step)
{
    if (is_descriptor_link(output->folder, base, name)) {
        int fd = openat(output->folder, base, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0) {
            const int err = errno;
            if (fd >= 0) {
                close(fd);
            }
            return err;
        }
        return write_into(output, fd, info, stream);
    }
    struct stat before;
    const bool dangling = fstatat(output->folder, base, &before, 0) != 0 && errno == ENOENT;
    sigset_t old;
    block_handled(&old);
    int fd = openat(output->folder, base, O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    int err = fd < 0 ? errno : 0;
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) != 0) {
        err = errno;
    }
    int folder = -1;
    char* target = nullptr;
    if (err == 0 && S_ISREG(info.st_mode)) {
        err = name_of_descriptor(fd, info, &folder, &target);
        if (err == ENOENT) {
            err = follow_links(output->folder, base, info, &folder, &target); // no /proc, or a name too long
        }
        if (err == 0 && dangling) {
            output->made = true;
            guarded_made_folder = folder;
            guarded_made = target;
            guarded_made_device = info.st_dev;
            guarded_made_inode = info.st_ino;
        }
    }
    restore_mask(&old);
    if (fd < 0 && err == ENXIO) {
        // A FIFO with no reader: wait for one, as > does, interruptibly.
        fd = openat(output->folder, base, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        err = fd < 0 || fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? EAGAIN : 0;
    }
    if (err == 0 && S_ISREG(info.st_mode)) {
        close_folder(output->folder);
        output->folder = folder;
        output->target = target;
        if (is_mount_point(fd, folder)) {
            return write_into(output, fd, info, stream);
        }
        return replace(output, fd, info, stream, step);
    }
    if (err != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return err;
    }
    return write_into(output, fd, info, stream);
}

// One look at FILE's last component, and what follows from it.  EAGAIN:
// it changed under the look, and is looked at again.
int open_by_kind(PlatformOutput* output, const char* base, const char* name, FILE** stream, PlatformOutputStep* step)
{
    struct stat seen;
    if (fstatat(output->folder, base, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return errno;
        }
        output->target = strdup(base);
        return output->target == nullptr ? ENOMEM : make_new(output, stream);
    }
    if (S_ISDIR(seen.st_mode)) {
        return EISDIR;
    }
    if (S_ISLNK(seen.st_mode)) {
        return open_through_link(output, base, name, stream, step);
    }
    // A regular file, or a device, FIFO or socket: opened as it is, never
    // through a link that took its place.  Only a FIFO can wait, and the
    // signals are not held.
    const int fd = openat(output->folder, base,
                          O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC | (S_ISREG(seen.st_mode) ? O_NONBLOCK : 0));
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
        const int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        return err == ENOENT || err == ELOOP || err == ENXIO ? EAGAIN : err;
    }
    if (S_ISREG(info.st_mode) != S_ISREG(seen.st_mode)) {
        close(fd);
        return EAGAIN;
    }
    if (!S_ISREG(info.st_mode) || is_mount_point(fd, output->folder)) {
        return write_into(output, fd, info, stream);
    }
    output->target = strdup(base);
    if (output->target == nullptr) {
        close(fd);
        return ENOMEM;
    }
    return replace(output, fd, info, stream, step);
}

// A batch's image with --force replaces a regular file alone: what stands
// at the name, or at the end of a chain of links there, is looked at
// without being opened (a device's open may act), and anything but a
// regular file, or nothing, is refused.
bool forced_image_is_refused(PlatformOutput* output, const char* base)
{
    struct stat seen;
    if (fstatat(output->folder, base, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
        return false; // nothing there: made new, or looked at again
    }
    if (S_ISLNK(seen.st_mode)) {
        ChainEnd end;
        if (chain_end(output->folder, base, &end) != 0) {
            return false; // the open reports it
        }
        close(end.folder);
        if (!end.found) {
            return false;
        }
        seen = end.info;
    }
    return !S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode);
}

} // namespace posix

using namespace posix;

int platform_output_open(const char* name, PlatformOutputKind kind, PlatformOutput** handle, FILE** stream,
                         PlatformOutputStep* step)
{
    PlatformOutput* const output = new PlatformOutput;
    *handle = nullptr;
    install_handlers();
    *stream = nullptr;
    *step = platform_output_opening;
    const char* base = nullptr;
    // A batch's folders are opened once, for all of their images.
    const bool in_batch = kind != platform_output_named;
    int err = in_batch ? batch_folder(name, &base, &output->folder, true) : open_folder(name, &base, &output->folder);
    if (err == 0 && *base == '\0') {
        err = EISDIR; // a name that ends in '/'
    }
    // A folder that the batch made is the one it made, not a link planted
    // in its place since.
    struct stat folder_info;
    if (err == 0 && expected_folder_set &&
        (!(held_folder_stat(output->folder, &folder_info) || fstat(output->folder, &folder_info) == 0) ||
         folder_info.st_dev != expected_folder.st_dev ||
         folder_info.st_ino != expected_folder.st_ino)) {
        err = ELOOP;
    }
    if (err == 0 && kind == platform_output_new) {
        // Nothing may stand at the name, not even a dangling link: the plan
        // found none, and the publish never replaces what comes there
        // meanwhile (EEXIST).
        output->target = strdup(base);
        err = output->target == nullptr ? ENOMEM : make_unnamed(output, stream);
        if (err == ENOTSUP) {
            err = make_new(output, stream);
        }
    }
    if (err == 0 && kind == platform_output_forced && forced_image_is_refused(output, base)) {
        err = EEXIST;
        *step = platform_output_refusing;
    }
    for (int look = 0; err == 0 && kind != platform_output_new; ++look) {
        err = open_by_kind(output, base, name, stream, step);
        if (err != EAGAIN || look == 8) {
            break;
        }
        // FILE changed between two steps: look at it again from the start.
        const int folder = output->folder;
        output->folder = -1;
        clear_output(output);
        output->folder = folder;
        *step = platform_output_opening;
        err = 0;
    }
    if (err == 0 && kind != platform_output_named && output->written_fd >= 0) {
        // Opened as it was (it changed after the look above): still never
        // written into.
        fclose(*stream);
        *stream = nullptr;
        output->written_fd = -1;
        err = EEXIST;
        *step = platform_output_refusing;
    }
    if (err != 0) {
        platform_output_discard(output);
        return err;
    }
    *handle = output;
    return 0;
}

bool platform_output_landing(const PlatformOutput* output, PlatformImageId* id)
{
    return output->target != nullptr && output->folder >= 0 && key_in(output->folder, output->target, id) == 0;
}

bool platform_output_is_input(const PlatformOutput* output, FILE* input)
{
    struct stat info;
    return output->identified && input != nullptr && fstat(fileno(input), &info) == 0 &&
           info.st_dev == output->device && info.st_ino == output->inode;
}

bool platform_output_id(const PlatformOutput* output, PlatformFileId* id)
{
    if (!output->identified) {
        return false;
    }
    id->identity.volume = static_cast<unsigned long long>(output->device);
    id->identity.index = static_cast<unsigned long long>(output->inode);
    return true;
}

int platform_output_begin(PlatformOutput* output)
{
    if (!output->truncate) {
        return 0;
    }
    // Nothing is written yet, so the descriptor stands at offset 0.
    output->truncate = false;
    return ftruncate(output->written_fd, 0) == 0 ? 0 : errno;
}

// Renames the temporary file to FILE's name: over it when it was there,
// else only while no file has taken the name meanwhile.
int rename_temp(PlatformOutput* output)
{
    if (output->replace) {
        return renameat(output->folder, output->temp, output->folder, output->target) == 0 ? 0 : errno;
    }
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(output->folder, output->temp, output->folder, output->target, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
#endif
    // A file system without the flag: a link never replaces either.  Until
    // the temporary name is gone, FILE is not published: a failure takes
    // the new name away again, and leaves FILE missing as it was.
    if (linkat(output->folder, output->temp, output->folder, output->target, 0) != 0) {
        return errno;
    }
    if (unlinkat(output->folder, output->temp, 0) != 0) {
        const int err = errno;
        unlinkat(output->folder, output->target, 0);
        return err;
    }
    return 0;
}

bool platform_output_publishes(const PlatformOutput* output)
{
    return output->unnamed >= 0 || output->temp != nullptr;
}

int platform_output_reader(const PlatformOutput* output, FILE** stream)
{
    *stream = nullptr;
    int fd = -1;
    if (output->unnamed >= 0) {
        // The unnamed file, whose stream is closed: its other descriptor,
        // from its start.
        fd = fcntl(output->unnamed, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) {
            close(fd);
            fd = -1;
        }
    } else if (output->temp != nullptr) {
        fd = openat(output->folder, output->temp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    } else {
        return ENOTSUP;
    }
    FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (file == nullptr) {
        const int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        return err;
    }
    *stream = file;
    return 0;
}

namespace {

// The removal of what the output made, and its handle forgotten (not
// freed).
void discard(PlatformOutput* output);

int publish(PlatformOutput* output)
{
    if (output->unnamed >= 0) {
        // Nothing to remove, whatever signal comes: the link is the publish.
        const int err = link_unnamed(output);
        clear_output(output);
        return err;
    }
    if (output->temp == nullptr) {
        clear_output(output); // written into: nothing to publish
        return 0;
    }
    sigset_t old;
    block_handled(&old);
    if (handled_signal_pending()) {
        restore_mask(&old); // the handler removes the files and ends the run
        discard(output);
        return EINTR;
    }
    const int err = rename_temp(output);
    if (err != 0) {
        restore_mask(&old);
        discard(output);
        return err;
    }
    // Published: from here on, a signal waits for the program to end with
    // its success (the mask stays blocked).
    clear_output(output);
    mask_held = true;
    return 0;
}

} // namespace

int platform_output_publish(PlatformOutput* output)
{
    const int err = publish(output);
    delete output;
    return err;
}

namespace {

void discard(PlatformOutput* output)
{
    sigset_t old;
    block_handled(&old);
    if (output->temp != nullptr) {
        unlinkat(output->folder, output->temp, 0);
    }
    struct stat info;
    if (output->made && output->target != nullptr &&
        fstatat(output->folder, output->target, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        info.st_dev == output->device && info.st_ino == output->inode) {
        unlinkat(output->folder, output->target, 0);
    }
    clear_output(output);
    restore_mask(&old);
}

} // namespace

void platform_output_discard(PlatformOutput* output)
{
    if (output != nullptr) {
        discard(output);
        delete output;
    }
}
