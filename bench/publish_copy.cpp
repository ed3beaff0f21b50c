// Copies a tree as a batch under -O publishes its images: each folder made
// once, each file read whole and written to a file made without a name in
// its new folder (O_TMPFILE), linked to its name once written.  Nothing is
// converted: the bench's measure of what that publish costs the file
// system, beside cp -r of the same tree (bench/run.sh).
// Usage: publish_copy FROM TO   (TO must not exist; Linux)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool copy_folder(int from, int to, const std::string& where)
{
    const int listing_fd = dup(from);
    DIR* listing = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
    if (listing == nullptr) {
        perror(where.c_str());
        return false;
    }
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
            names.push_back(entry->d_name);
        }
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    static char buffer[1 << 16];
    for (const std::string& name : names) {
        const std::string path = where + "/" + name;
        struct stat info;
        if (fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            perror(path.c_str());
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            const int sub = openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int made = mkdirat(to, name.c_str(), 0777) == 0
                                 ? openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            const bool copied = sub >= 0 && made >= 0 && copy_folder(sub, made, path);
            if (sub < 0 || made < 0) {
                perror(path.c_str());
            }
            close(sub);
            close(made);
            if (!copied) {
                return false;
            }
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            continue;
        }
        const int in = openat(from, name.c_str(), O_RDONLY | O_CLOEXEC);
        const int out = openat(to, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        bool done = in >= 0 && out >= 0;
        ssize_t got = 0;
        while (done && (got = read(in, buffer, sizeof buffer)) > 0) {
            done = write(out, buffer, static_cast<size_t>(got)) == got;
        }
        if (done && got == 0 && linkat(out, "", to, name.c_str(), AT_EMPTY_PATH) != 0) {
            char link[64];
            snprintf(link, sizeof link, "/proc/self/fd/%d", out); // where the process may not link by descriptor
            done = linkat(AT_FDCWD, link, to, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
        done = done && got == 0;
        if (!done) {
            perror(path.c_str());
        }
        close(in);
        close(out);
        if (!done) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: publish_copy FROM TO\n");
        return 2;
    }
    const int from = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int to = mkdir(argv[2], 0777) == 0 ? open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (from < 0 || to < 0) {
        perror(from < 0 ? argv[1] : argv[2]);
        return 1;
    }
    return copy_folder(from, to, argv[1]) ? 0 : 1;
}
