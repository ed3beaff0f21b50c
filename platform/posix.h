// What the POSIX files of the platform interface share: the handled
// signals, what their handler removes and the workers that a signal ends
// (posix_signals.cpp), and the
// steps on names and folders that both the output file and the plan of a
// batch take (posix_files.cpp).  The interface itself is platform.h.
// Every one of those files includes this header alone: it brings the
// system's headers and the library's that they all use.
#ifndef GOULD2PPM_PLATFORM_POSIX_H
#define GOULD2PPM_PLATFORM_POSIX_H

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#endif

#include "platform/platform.h"

namespace posix {

// The signals whose default action ends the program, handled so that the
// output file's temporary file goes with it (posix_signals.cpp): installed
// once, blocked and let through again around each step that must not be
// cut in two.  start_mask is the signal mask that the program started
// with, which its workers start with too.
void install_handlers();
void block_handled(sigset_t* old);
void restore_mask(const sigset_t* old);
extern sigset_t start_mask;
// True when a handled signal arrived while they were blocked.
bool handled_signal_pending();

// What the signal handler removes (posix_signals.cpp): the output's
// temporary file, and a FILE that the run made (through a dangling link),
// both names in their folder.  The output file sets and clears them with
// the handled signals blocked, so the handler never sees them half made.
extern volatile int guarded_folder;
extern const char* volatile guarded_temp;
extern volatile int guarded_made_folder;
extern const char* volatile guarded_made;
extern volatile dev_t guarded_made_device;
extern volatile ino_t guarded_made_inode;

// A publish left the handled signals blocked, until the program ends or a
// batch goes on to its next file (platform_output_next).
extern bool mask_held;

// The workers of a batch, which a signal that ends this program ends
// first, and waits for (set with the handled signals blocked).
const int max_workers = 64;
extern volatile pid_t worker_pids[max_workers];
extern volatile int worker_count;

// The input that the conversion reads (platform_open_read), which an
// interrupted batch's signal ends: /dev/null is put in its place, so that
// a read from a pipe that stalls ends at once (posix_signals.cpp).
extern volatile int reading_fd;

// Splits a name into its folder, opened (O_PATH) for the steps that
// follow, and its last component, which *base points into
// (posix_files.cpp).
int open_folder(const char* name, const char** base, int* folder);

// The same for the names of a batch, whose folders are opened once: the
// folder of the last name asked for stays open, for the next name in it
// while that name still leads to it (one stat, in place of an open, a
// fstat and a close; none without look_again, for the plan, which goes by
// the folder it holds).  The folder given is closed only through
// close_folder, which leaves the batch's open.
int batch_folder(const char* name, const char** base, int* folder, bool look_again);
void close_folder(int folder);

// What the folder that batch_folder holds open at fd was when it opened
// it: false for any other descriptor.  A descriptor is the same folder for
// as long as it is open, so this is what fstat would say of it.
bool held_folder_stat(int fd, struct stat* info);

// What the stream that platform_open_read opened last is (its fstat then),
// so that its identity, its kind and its size are not asked again: true,
// into *info, for that stream (every stream that the conversion asks about
// is it, or standard input, which it never is).
bool opened_stat(FILE* stream, struct stat* info);

// Where a chain of symbolic links at `base` in `folder` ends: its folder,
// opened (the caller's to close), its last component, and what stands
// there (`found`, and then `info`), after `hops` links.
struct ChainEnd {
    int folder;
    std::string base;
    bool found;
    struct stat info;
    int hops;
};
int chain_end(int folder, const char* base, ChainEnd* end);

// The identity of the folder open at fd, and `name` as that folder
// compares names, into id->folder and id->key; *folds, where given: whether
// that folder folds case.
int key_in(int fd, const std::string& name, PlatformImageId* id, bool* folds = nullptr);

// What a replaced file keeps, as far as the user may: owner and group,
// permission bits, and exactly its extended attributes, its ACL among them
// (from the file open at `from`, described by `info`, to `to`).  The step
// that failed is in *keeping: true for the attributes.
int keep_attributes(int from, const struct stat& info, int to, bool* keeping);

// The folder that platform_make_folders made last, which every output
// file's folder must be until it makes another (a batch makes a folder
// once for the images in it that come one after another).
extern bool expected_folder_set;
extern struct stat expected_folder;

} // namespace posix

#endif
