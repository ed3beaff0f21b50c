// Everything that differs between the platforms gould2ppm runs on, as one
// interface, in four jobs:
//   streams and the console  the standard streams, the command line's text
//                            and its wildcards, opening a file to read,
//                            terminals and consoles, Explorer, reports on
//                            standard error
//   files and folders        a file's identity, where an image's bytes land
//                            and how its folder compares names, walks,
//                            the folders that a batch makes
//   the output file          -o FILE and a batch's images, from their
//                            opening to their publishing, and the signals
//                            or console events that would end the run
//   processes                the workers of a batch (-j) and their messages
// Each system implements every job in a file of its own:
// platform/posix_*.cpp and platform/windows_*.cpp, of which the build takes
// one set; the rest of the program is plain standard C++ with stdio
// streams and no #ifdef.
//
// Names travel through the program as UTF-8 on Windows and as the bytes
// they are on POSIX systems, so the run and the image layer handle both as
// plain char strings.  Failures come back as errno values, for the image
// layer to report in its own words.
#ifndef GOULD2PPM_PLATFORM_PLATFORM_H
#define GOULD2PPM_PLATFORM_PLATFORM_H

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

// Makes the standard streams fit for binary data before anything else
// runs.  Windows: binary mode for the three streams and for every stream
// opened later.  POSIX: each of descriptors 0, 1 and 2 that is closed is
// opened on /dev/null in the mode that makes its use fail (write-only for
// 0, read-only for 1 and 2), so that no file the program opens takes its
// place.
void platform_standard_streams();

// Replaces the arguments that main received by the command line's own
// text, where the system narrows it (Windows: the wide command line, as
// UTF-8, its wildcards left for platform_expand).  Returns the position (from 1) of an argument that has no UTF-8
// form, or 0.
int platform_arguments(int* argc, char*** argv);

// The names that an operand of the command line (a file to read) stands
// for, in *names.  POSIX: itself, which the shell has expanded.  Windows,
// where cmd leaves it to the program: an operand with * or ? in any
// component that held no quotes on the command line is the names that
// match it, sorted; ENOENT when none does.
int platform_expand(const char* operand, std::vector<std::string>* names);

// Whether the system's names are text (Windows: UTF-16, which the program
// holds as UTF-8), so that a name that is no UTF-8 names no file; POSIX
// names are bytes.
bool platform_names_are_text();

// Text that is no UTF-8, as a console's program writes it (Windows: in the
// console's code page, as cmd's dir /b > list.txt does), as UTF-8: true,
// with the code page's number, when the system has such a page and every
// byte is text in it; false elsewhere (POSIX names are bytes).
bool platform_text_of_console_page(const std::string& bytes, std::string* text, unsigned* page);

// The text of an errno value, as the system says it: strerror's on POSIX;
// on Windows, Windows' own words ("The system cannot find the file
// specified"), and a file that another program holds open (EBUSY) is "in
// use by another program".
const char* platform_error_text(int err);

// The name that the system gives a file made by a name that the user
// typed: Windows drops the trailing dots and spaces of its last component
// (x.png. and "x.png " make x.png, NUL. is NUL), but of a name in the
// literal \\?\ form; POSIX systems keep every name as it is.
std::string platform_made_name(const char* name);

// Opens a file by its name for writing in binary mode, made or emptied as
// the shell's > makes it (a list that the program writes for the user).
// nullptr on failure, with the reason in *err.
FILE* platform_open_write(const char* path, int* err);

// Opens a file by its name for reading in binary mode.  On failure,
// returns nullptr with the reason in *err; a directory is EISDIR.  What
// the file is when it is opened is kept for the questions that follow
// about the stream (its identity, kind and size), until
// platform_close_read closes it, as every stream that this opens is closed.
FILE* platform_open_read(const char* path, int* err);
int platform_close_read(FILE* stream);

// What a file is to the system, whatever name reaches it: POSIX, its
// device and inode; Windows, its volume's serial number and its file
// index.  0, 0 for one that has none (a device, on Windows), which is
// known by its name alone.  The one shape of a file's identity, which the
// plan of a batch and its messages carry too.
struct PlatformIdentity {
    unsigned long long volume = 0;
    unsigned long long index = 0;
};
inline bool operator==(const PlatformIdentity& a, const PlatformIdentity& b)
{
    return a.volume == b.volume && a.index == b.index;
}
inline bool operator!=(const PlatformIdentity& a, const PlatformIdentity& b)
{
    return !(a == b);
}
inline bool operator<(const PlatformIdentity& a, const PlatformIdentity& b)
{
    return a.volume < b.volume || (a.volume == b.volume && a.index < b.index);
}
inline bool has_identity(const PlatformIdentity& id)
{
    return id.volume != 0 || id.index != 0;
}

// A file's identity, and its bytes as far as the system knows (0 when it
// does not).
struct PlatformFileId {
    PlatformIdentity identity;
    unsigned long long size;
};

// The identity of the file open as `stream`; false when it has none (a
// stream that is no file the system can name).
bool platform_file_id(FILE* stream, PlatformFileId* id);

// Forgets what the last batch learned of its folders (those held open,
// those made, those still to be made): a new batch looks at each afresh.
void platform_forget_folders();

// The identity of the file that a name opens for reading, without reading
// it and without waiting (a FIFO without a writer).  0, or an errno value:
// EISDIR for a folder, as platform_open_read would report it; a file that
// exists but cannot be read still has its identity in *id (else 0, 0).
int platform_input_id(const char* path, PlatformFileId* id);

// Whether this program may read the file that a name leads to, as an open
// for reading would find: 0, or the errno value it would give.  For a file
// that a walk found, whose identity it knows.
int platform_readable(const char* path);

// What a name for an image to be written means to the system: where its
// bytes would land.  A link at the name (dangling or not) is followed to
// the end of its chain, hop by hop, as a write through it would follow it
// (POSIX; Windows replaces the link itself, so the name is the end).
// `folder` is the identity of the folder that holds the end and `key` its
// last component as that folder compares names: as it is, or folded to
// one case where the folder finds a name in any case (Windows always; on
// POSIX systems a case-blind file system or folder: vfat, exFAT, SMB,
// casefold ext4).  `present`: something stands at the name itself (a
// file, or a link even when dangling); `exists`: the end of the chain is
// a file, whose identity is `file`.  A folder that is still to be made is
// known by the nearest one above it that exists, the rest of the name in
// `key`.  `one_name`: the file exists, and no other name leads to it but
// a link to this one (it has one link, in a folder that compares names as
// they are: POSIX), so that its landing alone tells it.  0, or an errno
// value when its folder cannot be opened.
struct PlatformImageId {
    PlatformIdentity folder;
    std::string key;
    bool present;
    bool exists;
    bool one_name = false;
    PlatformFileId file;
};
int platform_image_id(const char* name, PlatformImageId* id);

// The regular files below a folder, in every subfolder, each level
// sorted: in *names, each as `prefix` and its path relative to the folder
// ("2019/a.gould", with the system's separator), ended by a NUL, one after
// another, so that many names take one buffer.  Neither links nor hidden
// names (".name"; on Windows the attribute too) are taken, so the walk
// never leaves the tree, nor a file whose name ends in one of `leave_out`
// (extensions in lower case, matched in any case: the images that a batch
// wrote beside their scans); a subfolder that cannot be read is in *errors,
// by its path relative to the folder, with its errno value.  0, or the
// errno value of the folder itself.  Where the system's walk sees them
// (POSIX), *ids holds each file's identity and size, in the order of
// *names, as the walk found it; else it is left empty.
int platform_walk(const char* folder, const std::string& prefix, const std::vector<const char*>& leave_out,
                  std::vector<char>* names, std::vector<std::pair<std::string, int>>* errors,
                  std::deque<PlatformFileId>* ids);

// Whether a name ends in an extension (lower case), in any ASCII case; and
// in any of them.
inline bool platform_ends_in(const char* name, const char* extension)
{
    const size_t length = strlen(name);
    const size_t tail = strlen(extension);
    for (size_t i = 0; i < tail && length >= tail; ++i) {
        const char c = name[length - tail + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != extension[i]) {
            return false;
        }
    }
    return length >= tail;
}
inline bool platform_ends_in_any(const char* name, const std::vector<const char*>& extensions)
{
    for (const char* extension : extensions) {
        if (platform_ends_in(name, extension)) {
            return true;
        }
    }
    return false;
}

// Whether a file's name (its last component) matches a pattern of * and ?
// (and [...] on POSIX systems), in any case: scanner archives come from
// systems that wrote names in capitals.
bool platform_name_matches(const char* name, const char* pattern);

// Makes the folders of an image's name that are missing, those after its
// first `from` bytes: a folder that exists, which must be the folder
// `above` that the plan found there (platform_folder_changed when another
// stands there now, a link swapped in since, say), each made relative to the one above
// it, never through a link planted there.  With `for_output`, the next
// platform_output_open then writes into the folder made, and no other.  0,
// or an errno value.
int platform_make_folders(const char* image, size_t from, const PlatformIdentity& above, bool for_output);
// An errno value that no step of the making gives, on any system.
const int platform_folder_changed = EXDEV;

// The processors that the system gives the program.
unsigned platform_cores();

// The workers of a batch (-j): the program itself started again, `count`
// times, with `args` after its name, each reading what it is to convert
// from its standard input (written with platform_write_worker, and closed
// by platform_end_worker or platform_wait_workers) and writing to `results`, a pipe that every
// worker's standard output shares; standard error is this program's.  A
// signal that ends this program ends them first, and waits for them; on
// Windows a console event (Ctrl-C, Ctrl-Break, the console closed) reaches
// every worker, and this program goes on until they have ended, then
// platform_output_next ends it as the event would have.  0, or an errno
// value.
struct PlatformWorker {
    FILE* input;
    long long handle; // the process: its pid, or its HANDLE
};
int platform_start_workers(int count, const std::vector<std::string>& args, std::vector<PlatformWorker>* workers,
                           FILE** results);

// Writes `size` bytes to a worker's standard input.  A worker that has
// ended takes nothing: EPIPE, never a signal that ends this program.  0, or
// an errno value.
int platform_write_worker(PlatformWorker* worker, const void* bytes, size_t size);

// Closes a worker's standard input: it is given nothing more.
void platform_end_worker(PlatformWorker* worker);

// Writes a worker's message to standard output, as one write that no
// other worker's can come into the middle of (at most
// platform_atomic_write bytes).  False when it could not be written.
const size_t platform_atomic_write = 512;
bool platform_write_message(const void* bytes, size_t size);

// Closes the workers' input, waits for every one to end, and returns the
// worst status: 0 when every one ended with 0, 128 + N for a signal N.
int platform_wait_workers(std::vector<PlatformWorker>* workers);

// The separator of the names that the program builds: '/' or '\'.
char platform_separator();

// True when the stream is a terminal (on Windows, a console).
bool platform_is_terminal(FILE* stream);

// The columns of the terminal that the stream is (the console's window on
// Windows), or 0 when that is not known.
size_t platform_terminal_columns(FILE* stream);

// The length of the root of an absolute name, which a name below a folder
// loses: POSIX, its leading '/'s; Windows, a drive ("C:", "C:\"), a share
// ("\\server\share\") or leading separators.  0 for a relative name.
size_t platform_root_length(const char* name);

// The length of a name's folder part, its last separator included: 0 for
// a name without one.  POSIX: up to the last '/'; Windows: the last '/',
// '\' or the ':' of a drive.
size_t platform_folder_length(const char* name);

// True when the system started the program for a person at a console of
// its own, as Explorer does for a file dropped onto the .exe or a double
// click: the console has no other process, the standard streams are that
// console, and every argument names a file or folder that exists.  Always
// false on POSIX systems.
bool platform_started_from_explorer(int argc, char** argv);

// 0 when `name` is a folder that files can be made in, else an errno
// value: ENOTDIR for something else.
int platform_folder_writable(const char* name);

// Waits until the person at the console presses Enter (or input ends).
void platform_wait_for_enter();

// The bytes from the stream's position to the end of the regular file that
// it reads, or -1 for anything else; and, where `at` is given, the
// position, found on the way (-1 for anything but a regular file).
// `taken`, where it is not -1: the bytes taken from the stream since its
// start, which for a file that platform_open_read opened is the position
// (POSIX: without a seek).
long long platform_bytes_left(FILE* stream, long long* at = nullptr, long long taken = -1);

// A regular file's stream position in bytes (-1 for anything else), and a
// move to one, beyond 2 GiB on every system; false when it fails.
long long platform_tell(FILE* stream);
bool platform_seek(FILE* stream, long long offset);

// Writes text (UTF-8) to standard output: as wide text when that is a
// console on Windows, which then shows every character, and as the UTF-8
// bytes otherwise (a file, a pipe; and on POSIX systems always).  The
// number of bytes of text written, or -1.
int platform_write_output(const char* text, size_t length);

// Writes a report's text (UTF-8) to standard error in one piece.
void platform_write_error(const char* text, size_t length);

// The output file of --output.
//
// platform_output_open opens FILE through the system, with every check
// that the shell's > makes (it is made when missing, and never emptied),
// before any input is read.  What it opened decides how the image gets
// there:
//   - a regular file with a name of its own is replaced: the image is
//     written to a new temporary file in its folder, owner-only, which
//     takes on FILE's owner, group, permission bits and extended
//     attributes (its ACL among them) where the system allows, and is
//     renamed over FILE by platform_output_publish;
//   - anything else (a device, a FIFO, a socket, or a file reached through
//     a link to an open descriptor such as /dev/stdout) is written into,
//     through what the system opened.
// Every end of the program but a publish leaves FILE as it was, and no
// temporary file: a report through platform_output_discard, and a signal
// or console event that ends the program through the platform's own
// handler.
enum PlatformOutputStep {
    platform_output_opening,   // FILE itself cannot be opened for writing
    platform_output_replacing, // FILE cannot be replaced (its folder, the rename)
    platform_output_keeping,   // FILE's access control list cannot be kept
    platform_output_refusing,  // a batch's image: what stands at FILE (or at
                               // the end of a link there) is no regular
                               // file: a device, a FIFO, a socket, a mount,
                               // which a batch never writes into (EEXIST)
};

// What FILE is to the program, which decides how it is opened:
//   platform_output_named  the user's -o FILE, as the shell's > takes it:
//                          replaced when it exists (on Windows, a bare NUL
//                          is the discard device; any other name, aux.png
//                          or com1.ppm too, is a file of that name)
//   platform_output_new    a batch's image: a file whatever it is called,
//                          which never replaces anything at its name (a
//                          file, a link, dangling or not): EEXIST, then and
//                          at the publish
//   platform_output_forced a batch's image with --force: a file whatever it
//                          is called, replaced as -o replaces one
enum PlatformOutputKind {
    platform_output_named,
    platform_output_new,
    platform_output_forced,
};

// An open output: each system's own record of what platform_output_open
// found and made, which every call below is given, until
// platform_output_publish or platform_output_discard ends it.
struct PlatformOutput;

// Opens FILE as above; returns 0, the output's handle and the stream to
// write the image to, or an errno value and the step that failed.
int platform_output_open(const char* name, PlatformOutputKind kind, PlatformOutput** output, FILE** stream,
                         PlatformOutputStep* step);

// Where the output opened lands, as platform_image_id tells it of a name:
// the identity of the folder that the publish renames into, and the name
// there as that folder compares names (`folder` and `key`; the other
// fields are left).  False for an output written into (a device, a FIFO).
bool platform_output_landing(const PlatformOutput* output, PlatformImageId* id);

// True when `input` is the regular file that the output would replace or
// write into.
bool platform_output_is_input(const PlatformOutput* output, FILE* input);

// The identity of the file on disk that the output replaces or writes
// into; false when there is none (a new file, a device).
bool platform_output_id(const PlatformOutput* output, PlatformFileId* id);

// Called once before the first byte of the image: a regular file that is
// written into is emptied then, as > would have done.  0, or an errno.
int platform_output_begin(PlatformOutput* output);

// Whether the output opened is a file that platform_output_publish
// publishes (a temporary file, or one without a name yet), rather than
// what is written into.
bool platform_output_publishes(const PlatformOutput* output);

// The image as it stands in the file that platform_output_publish would
// publish, once its stream is closed: opened anew to be read from its
// start (--verify).  ENOTSUP for an output written into (a device, a
// FIFO), which has nothing to read back.  0, or an errno value.
int platform_output_reader(const PlatformOutput* output, FILE** stream);

// Opens a file to read it, only when it is a regular file: never waits (a
// FIFO), never opens a device (POSIX looks first, and checks what it
// opened).  nullptr with EEXIST for anything else that stands there, or
// the errno value.
FILE* platform_open_regular(const char* name, int* err);

// Renames the temporary file, closed, over FILE; nothing to do for an
// output written into.  A signal pending before the rename ends the
// program without it; one that arrives once the rename has begun is held
// until the program has ended with its success.  Returns 0, or an errno
// value, with the temporary file removed.  The output's handle is ended.
int platform_output_publish(PlatformOutput* output);

// Removes the temporary file, closed, and FILE when the open made it; the
// output's handle is ended (nullptr: none).
void platform_output_discard(PlatformOutput* output);

// A batch goes on to its next file: a signal that a publish held ends the
// program now, before anything can wait (the next input may be a FIFO).
// Once interruption is deferred, it is let through to its handler instead.
void platform_output_next();

// A batch that writes its results as its files end: from
// platform_defer_interruption on, the first signal (or console event) that
// would end the program ends the workers of -j, and waits for them, but
// not this program: platform_interrupted says so from then on, for the
// batch to end the file that it converts (nothing of it published), leave
// the rest unstarted and write every result; platform_end_interrupted
// then ends the program as that signal would have.  A second one ends it
// at once.  Without the deferral, platform_interrupted is always false.
void platform_defer_interruption();
bool platform_interrupted();
void platform_end_interrupted();

#endif
