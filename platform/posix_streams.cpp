// The platform interface on POSIX systems, platform.h: the standard
// streams, the command line, opening a file to read, terminals, and
// reports on standard error.
#include "platform/posix.h"

#include <poll.h>

#include <cstdlib>
#include <utility>
#include <vector>

using namespace posix;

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

// The shell has expanded every wildcard.
int platform_expand(const char* operand, std::vector<std::string>* names)
{
    names->assign(1, operand);
    return 0;
}

bool platform_names_are_text()
{
    return false;
}

bool platform_text_of_console_page(const std::string&, std::string*, unsigned*)
{
    return false;
}

const char* platform_error_text(int err)
{
    return strerror(err);
}

FILE* platform_open_write(const char* path, int* err)
{
    FILE* file = fopen(path, "wb");
    *err = file == nullptr ? errno : 0;
    return file;
}

namespace {

// The stream that platform_open_read opened last, and what it was then.
struct OpenedStream {
    FILE* stream = nullptr;
    int fd = -1;
    struct stat info;
};
OpenedStream opened;

// The buffers given to the streams that platform_open_read opened, until
// each is closed: sized as stdio would size them, from the look that was
// made at the file already, so that stdio makes none of its own.
std::vector<std::pair<FILE*, char*>> read_buffers;

} // namespace

bool posix::opened_stat(FILE* stream, struct stat* info)
{
    if (stream == nullptr || stream != opened.stream || fileno(stream) != opened.fd) {
        return false;
    }
    *info = opened.info;
    return true;
}

int platform_close_read(FILE* stream)
{
    if (stream == opened.stream) {
        opened.stream = nullptr;
    }
    if (fileno(stream) == reading_fd) {
        reading_fd = -1;
    }
    const int result = fclose(stream);
    for (size_t i = 0; i < read_buffers.size(); ++i) {
        if (read_buffers[i].first == stream) {
            free(read_buffers[i].second);
            read_buffers.erase(read_buffers.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    return result;
}

FILE* platform_open_read(const char* path, int* err)
{
    FILE* file = fopen(path, "rb");
    *err = errno;
    struct stat info;
    opened.stream = nullptr;
    const bool is_directory = file != nullptr
                                  ? fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)
                                  : stat(path, &info) == 0 && S_ISDIR(info.st_mode);
    if (file != nullptr && !is_directory) {
        opened.stream = file;
        opened.fd = fileno(file);
        opened.info = info;
        reading_fd = opened.fd;
        const size_t size = info.st_blksize > 0 ? static_cast<size_t>(info.st_blksize) : BUFSIZ;
        char* const buffer = static_cast<char*>(malloc(size));
        if (buffer != nullptr && setvbuf(file, buffer, _IOFBF, size) == 0) {
            read_buffers.emplace_back(file, buffer);
        } else {
            free(buffer);
        }
    }
    if (is_directory) {
        if (file != nullptr) {
            fclose(file);
            file = nullptr;
        }
        *err = EISDIR;
    }
    return file;
}

FILE* platform_open_regular(const char* name, int* err)
{
    struct stat info;
    if (stat(name, &info) != 0) {
        *err = errno;
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        *err = EEXIST;
        return nullptr;
    }
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *err = fd < 0 ? errno : EEXIST;
        if (fd >= 0) {
            close(fd);
        }
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        *err = errno;
        close(fd);
    }
    return file;
}

char platform_separator()
{
    return '/';
}

bool platform_is_terminal(FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

size_t platform_terminal_columns(FILE* stream)
{
    struct winsize size;
    return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

long long platform_bytes_left(FILE* stream, long long* position, long long taken)
{
    struct stat info;
    // A file opened here was at its start: what was taken from it is its
    // position.  Else stdio's, which asks the system (what stdio has read
    // ahead is not yet taken).
    const bool opened_here = opened_stat(stream, &info);
    const off_t at = opened_here && taken >= 0 ? static_cast<off_t>(taken) : ftello(stream);
    const bool regular = (opened_here || fstat(fileno(stream), &info) == 0) && S_ISREG(info.st_mode);
    if (position != nullptr) {
        *position = regular && at >= 0 ? static_cast<long long>(at) : -1;
    }
    return regular && at >= 0 && at <= info.st_size ? static_cast<long long>(info.st_size - at) : -1;
}

long long platform_tell(FILE* stream)
{
    struct stat info;
    return (opened_stat(stream, &info) || fstat(fileno(stream), &info) == 0) && S_ISREG(info.st_mode)
               ? static_cast<long long>(ftello(stream))
               : -1;
}

bool platform_seek(FILE* stream, long long offset)
{
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

size_t platform_root_length(const char* name)
{
    size_t n = 0;
    while (name[n] == '/') {
        ++n;
    }
    return n;
}

size_t platform_folder_length(const char* name)
{
    const char* slash = strrchr(name, '/');
    return slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
}

bool platform_started_from_explorer(int, char**)
{
    return false;
}

void platform_wait_for_enter()
{
    int c;
    do {
        c = getchar();
    } while (c != EOF && c != '\n');
}

namespace {

// Once a batch is interrupted, its last lines never wait on a stream that
// nobody reads (a stalled pager): a write that would wait is not made.
bool would_wait(FILE* stream)
{
    if (!platform_interrupted()) {
        return false;
    }
    struct pollfd ready = {fileno(stream), POLLOUT, 0};
    return poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0;
}

} // namespace

int platform_write_output(const char* text, size_t length)
{
    if (would_wait(stdout)) {
        return -1;
    }
    return fwrite(text, 1, length, stdout) == length ? static_cast<int>(length) : -1;
}

void platform_write_error(const char* text, size_t length)
{
    if (!would_wait(stderr)) {
        fwrite(text, 1, length, stderr);
    }
}
