// The platform interface on POSIX systems, platform.h: files, folders and
// names: a file's identity, where an image's bytes would land and how its
// folder compares names, the walk of a folder, and the folders that a
// batch makes below -O, each step relative to the folder before it.
#include "platform/posix.h"

namespace posix {

// Splits a name into its folder, opened for the steps that follow, and its
// last component, which *base points into.  A name that ends in '/' has no
// last component: *base is then empty.
namespace {

// The folder of a name, by the first part_length bytes of it (its folder
// part): "." for none, else without its last '/', but "/" itself.
std::string folder_of_name(const char* name, size_t part_length)
{
    return part_length == 0 ? std::string(".") : std::string(name, part_length == 1 ? 1 : part_length - 1);
}

} // namespace

int open_folder(const char* name, const char** base, int* folder)
{
    const size_t part_length = platform_folder_length(name);
    *base = name + part_length;
    *folder = open(folder_of_name(name, part_length).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return *folder >= 0 ? 0 : errno;
}

namespace {

// The folder that batch_folder opened last, by its part of the name, and
// what it is (for key_in); and, once the plan asks about a name in it,
// every name that it held then (`listed`), where it compares names as they
// are and holds at most `listing_most`: its names one after another, each
// ended by a NUL, and where each begins, in the order of the names.
struct FolderCache {
    std::string part;
    int fd = -1;
    struct stat info;
    bool info_known = false;
    bool asked = false;
    bool listed = false;
    std::vector<char> names;
    std::vector<uint32_t> starts;
};
FolderCache folder_cache;
const size_t listing_most = 4096;

} // namespace

int batch_folder(const char* name, const char** base, int* folder, bool look_again)
{
    const size_t part_length = platform_folder_length(name);
    if (folder_cache.fd >= 0 && folder_cache.part.size() == part_length &&
        folder_cache.part.compare(0, part_length, name, part_length) == 0) {
        // Still the folder that the name leads to: else it is opened again,
        // as a name that nothing had opened.
        struct stat now;
        if (!look_again || (stat(folder_of_name(name, part_length).c_str(), &now) == 0 &&
                            now.st_dev == folder_cache.info.st_dev && now.st_ino == folder_cache.info.st_ino)) {
            *base = name + part_length;
            *folder = folder_cache.fd;
            return 0;
        }
    }
    const int err = open_folder(name, base, folder);
    if (err != 0) {
        return err;
    }
    if (folder_cache.fd >= 0) {
        close(folder_cache.fd);
    }
    folder_cache = FolderCache();
    if (fstat(*folder, &folder_cache.info) == 0) {
        folder_cache.part.assign(name, part_length);
        folder_cache.fd = *folder;
        folder_cache.info_known = true;
    }
    return 0;
}

bool held_folder_stat(int fd, struct stat* info)
{
    if (fd < 0 || fd != folder_cache.fd || !folder_cache.info_known) {
        return false;
    }
    *info = folder_cache.info;
    return true;
}

void close_folder(int folder)
{
    if (folder >= 0 && folder != folder_cache.fd) {
        close(folder);
    }
}

// Where a chain of symbolic links that starts at `base` in `folder` ends,
// found without /proc: each link read with readlinkat and followed from
// the folder that holds it, hop by hop, each hop's folder opened relative
// to the one before, until a name that is no link or that nothing stands
// at.  ENOENT when a link leads into a folder that is missing, EISDIR to
// a name that ends in '/', ELOOP after 40 links, as the kernel counts.
int chain_end(int folder, const char* base, ChainEnd* end)
{
    int at = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (at < 0) {
        return errno;
    }
    std::string name = base;
    int err = ELOOP;
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat info;
        const int found = fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW);
        if (found != 0 && errno != ENOENT) {
            err = errno;
            break;
        }
        if (found != 0 || !S_ISLNK(info.st_mode)) {
            end->folder = at;
            end->base = name;
            end->found = found == 0;
            if (end->found) {
                end->info = info;
            }
            end->hops = hop;
            return 0;
        }
        char target[PATH_MAX];
        const ssize_t length = readlinkat(at, name.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
            err = length < 0 ? errno : ENAMETOOLONG;
            break;
        }
        target[length] = '\0';
        const size_t part = platform_folder_length(target);
        if (part != 0) {
            // The link's folder part, from the folder that holds the link
            // (an absolute one from the root).
            target[part == 1 ? 1 : part - 1] = '\0';
            const int next = openat(at, target, O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (next < 0) {
                err = errno;
                break;
            }
            close(at);
            at = next;
        }
        if (target[part] == '\0') {
            err = EISDIR; // a link to a folder's name that ends in '/'
            break;
        }
        name = target + part;
        err = ELOOP;
    }
    close(at);
    return err;
}

// --- Names as a folder compares them ---------------------------------------

// A name folded to one case, as a case-blind folder finds it: ASCII, and
// the letters of Latin-1, Latin Extended-A, Greek and Cyrillic, each by
// its small form (a byte that is not UTF-8 stays as it is).  Folding more
// than the folder would only ever refuses more, never lets two names of
// one file through.
std::string folded(const std::string& name)
{
    std::string out;
    out.reserve(name.size());
    for (size_t at = 0; at < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[at]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++at;
            continue;
        }
        // Two-byte sequences hold every letter folded here.
        if ((c & 0xE0) != 0xC0 || at + 1 >= name.size() || (name[at + 1] & 0xC0) != 0x80) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        uint32_t code = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(name[at + 1]) & 0x3Fu);
        if ((code >= 0xC0 && code <= 0xDE && code != 0xD7) || (code >= 0x391 && code <= 0x3AB && code != 0x3A2) ||
            (code >= 0x410 && code <= 0x42F)) {
            code += 0x20;
        } else if (code >= 0x400 && code <= 0x40F) {
            code += 0x50;
        } else if (code >= 0x100 && code <= 0x17F && code != 0x130 && code != 0x131 && code != 0x138 &&
                   code != 0x149 && code != 0x17F) {
            // Pairs of capital and small: even and odd, but for the
            // stretch between 0x139 and 0x148, and from 0x179, odd and even.
            const bool odd_first = (code >= 0x139 && code <= 0x148) || code >= 0x179;
            if ((code % 2 == 0) != odd_first) {
                code += 1;
            }
        }
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
        at += 2;
    }
    return out;
}

// A name with the case of each ASCII letter turned, for asking a folder
// whether it finds it as the same file; empty when it has none.
std::string other_case(const std::string& name)
{
    std::string out = name;
    bool letter = false;
    for (char& c : out) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            c = static_cast<char>(c ^ 0x20);
            letter = true;
        }
    }
    return letter ? out : std::string();
}

// Whether the folder open at fd finds names in any case, asked once a
// folder: by the file system (vfat, exFAT, SMB, HFS+), by the folder's own
// flag (casefold ext4 and f2fs), or else by the folder itself, which finds
// one of its first entries under the name in the other case as that very
// entry.
std::map<std::pair<dev_t, ino_t>, bool> case_blind_folders;

bool ask_case_blind(int fd)
{
#ifdef __linux__
    struct statfs system;
    if (fstatfs(fd, &system) == 0) {
        switch (static_cast<unsigned long>(system.f_type)) {
        case 0x4d44:     // vfat, msdos
        case 0x2011BAB0: // exFAT
        case 0xFF534D42: // CIFS
        case 0xFE534D42: // SMB2
        case 0x517B:     // SMB
        case 0x482b:     // HFS+
        case 0x4244:     // HFS
            return true;
        default:
            break;
        }
    }
#endif
    const int listing_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) {
        return false;
    }
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
    int flags = 0;
    if (ioctl(listing_fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & 0x40000000) != 0) { // FS_CASEFOLD_FL
        close(listing_fd);
        return true;
    }
#endif
    DIR* listing = fdopendir(listing_fd);
    if (listing == nullptr) {
        close(listing_fd);
        return false;
    }
    bool blind = false;
    int looked = 0;
    while (struct dirent* entry = readdir(listing)) {
        const std::string other = other_case(entry->d_name);
        if (other.empty()) {
            continue;
        }
        struct stat found;
        struct stat named;
        blind = fstatat(fd, other.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
                fstatat(fd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && found.st_dev == named.st_dev &&
                found.st_ino == named.st_ino;
        if (blind || ++looked == 4) {
            break;
        }
    }
    closedir(listing);
    return blind;
}

bool case_blind(int fd, const struct stat& folder)
{
    const std::pair<dev_t, ino_t> id(folder.st_dev, folder.st_ino);
    const auto known = case_blind_folders.find(id);
    return known != case_blind_folders.end() ? known->second
                                             : case_blind_folders.emplace(id, ask_case_blind(fd)).first->second;
}

// A name as the folder open at fd compares it, and the folder's identity;
// true where the folder folds case.  The same, of the folder that `info`
// describes.
bool key_of(int fd, const struct stat& info, const std::string& name, PlatformImageId* id);

int key_in(int fd, const std::string& name, PlatformImageId* id, bool* folds)
{
    struct stat info;
    if (fd == folder_cache.fd && folder_cache.info_known) {
        info = folder_cache.info;
    } else if (fstat(fd, &info) != 0) {
        return errno;
    } else if (fd == folder_cache.fd) {
        folder_cache.info = info;
        folder_cache.info_known = true;
    }
    const bool folding = key_of(fd, info, name, id);
    if (folds != nullptr) {
        *folds = folding;
    }
    return 0;
}

bool key_of(int fd, const struct stat& info, const std::string& name, PlatformImageId* id)
{
    id->folder.volume = static_cast<unsigned long long>(info.st_dev);
    id->folder.index = static_cast<unsigned long long>(info.st_ino);
    const bool folds = case_blind(fd, info);
    id->key = folds ? folded(name) : name;
    return folds;
}

// --- What a file keeps when it is replaced --------------------------------

#ifdef __linux__
bool is_acl(const char* attribute)
{
    return strcmp(attribute, "system.posix_acl_access") == 0 ||
           strcmp(attribute, "system.posix_acl_default") == 0;
}

// The names of fd's extended attributes, one after another, each ended by
// '\0'; *size 0 and nullptr for none (or a file system without them).
char* attribute_names(int fd, ssize_t* size)
{
    *size = flistxattr(fd, nullptr, 0);
    if (*size <= 0) {
        *size = 0;
        return nullptr;
    }
    char* names = static_cast<char*>(malloc(static_cast<size_t>(*size)));
    if (names != nullptr) {
        *size = flistxattr(fd, names, static_cast<size_t>(*size));
    }
    if (names == nullptr || *size < 0) {
        free(names);
        *size = 0;
        return nullptr;
    }
    return names;
}

// Takes from `to` every extended attribute that `from` lacks: the ACL that
// a new file inherits from its folder's default ACL, above all.
int drop_attributes(int from, int to)
{
    ssize_t size;
    char* names = attribute_names(to, &size);
    int err = 0;
    for (ssize_t at = 0; err == 0 && at < size; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        const char* attribute = names + at;
        if (fgetxattr(from, attribute, nullptr, 0) < 0 && errno == ENODATA &&
            fremovexattr(to, attribute) != 0 && errno != ENODATA && is_acl(attribute)) {
            err = errno;
        }
    }
    free(names);
    return err;
}

// Copies every extended attribute of `from` to `to`.  An ACL that cannot
// be copied is a failure; another attribute that the system keeps to
// itself (security.*, trusted.* for a user) is left out, as sed -i does.
int copy_attributes(int from, int to)
{
    ssize_t size;
    char* names = attribute_names(from, &size);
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
int drop_attributes(int, int)
{
    return 0;
}

int copy_attributes(int, int)
{
    return 0;
}
#endif

// What a replaced file keeps, as far as the user may: owner and group,
// permission bits (without setuid and setgid when the owner or the group
// changes), and exactly its extended attributes, its ACL among them.
// Returns the step that failed in *keeping.
int keep_attributes(int from, const struct stat& info, int to, bool* keeping)
{
    *keeping = true;
    bool owner_kept = info.st_uid == geteuid();
    bool group_kept = false;
    if (fchown(to, info.st_uid, info.st_gid) == 0) {
        owner_kept = true;
        group_kept = true;
    } else {
        group_kept = fchown(to, static_cast<uid_t>(-1), info.st_gid) == 0;
    }
    int err = drop_attributes(from, to);
    if (err != 0) {
        return err;
    }
    mode_t mode = info.st_mode & 07777;
    if (!owner_kept || !group_kept) {
        mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    }
    if (fchmod(to, mode) != 0) {
        *keeping = false;
        return errno;
    }
    return copy_attributes(from, to);
}

} // namespace posix

using namespace posix;

namespace {

// The regular files below a folder open at fd, their names after `prefix`,
// each level in sorted order; links and hidden names are left out, so the
// walk never leaves the tree.
void walk_folder(int fd, const std::string& prefix, size_t relative, const std::vector<const char*>& leave_out,
                 std::vector<char>* files, std::vector<std::pair<std::string, int>>* errors,
                 std::deque<PlatformFileId>* ids)
{
    const int listing_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
    if (listing == nullptr) {
        errors->emplace_back(prefix.substr(relative), errno);
        if (listing_fd >= 0) {
            close(listing_fd);
        }
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = readdir(listing)) {
        if (entry->d_name[0] != '.') {
            names.push_back(entry->d_name);
        }
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        struct stat info;
        if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            errors->emplace_back(prefix.substr(relative) + name, errno);
        } else if (S_ISREG(info.st_mode) && !platform_ends_in_any(name.c_str(), leave_out)) {
            files->insert(files->end(), prefix.begin(), prefix.end());
            files->insert(files->end(), name.c_str(), name.c_str() + name.size() + 1);
            ids->push_back({{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)},
                            static_cast<unsigned long long>(info.st_size)});
        } else if (S_ISDIR(info.st_mode)) {
            const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                errors->emplace_back(prefix.substr(relative) + name, errno);
                continue;
            }
            walk_folder(sub, prefix + name + "/", relative, leave_out, files, errors, ids);
            close(sub);
        }
    }
}

} // namespace

namespace posix {

bool expected_folder_set = false;
struct stat expected_folder;

} // namespace posix

bool platform_file_id(FILE* stream, PlatformFileId* id)
{
    struct stat info;
    if (!opened_stat(stream, &info) && fstat(fileno(stream), &info) != 0) {
        return false;
    }
    id->identity.volume = static_cast<unsigned long long>(info.st_dev);
    id->identity.index = static_cast<unsigned long long>(info.st_ino);
    return true;
}

int platform_input_id(const char* path, PlatformFileId* id)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    int err = fd < 0 || fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    const bool exists = fd >= 0 || stat(path, &info) == 0;
    if (fd < 0 && exists && S_ISDIR(info.st_mode)) {
        err = EISDIR; // a folder that cannot be opened is a folder still
    }
    if (exists) {
        // Even a file that cannot be read is known, so that no image takes
        // its place.
        id->identity.volume = static_cast<unsigned long long>(info.st_dev);
        id->identity.index = static_cast<unsigned long long>(info.st_ino);
        id->size = S_ISREG(info.st_mode) ? static_cast<unsigned long long>(info.st_size) : 0;
    }
    if (fd >= 0) {
        close(fd);
    }
    return err;
}

namespace {

// The folder still to be made that platform_image_id was last asked of, by
// its part of the name: the nearest one above it that exists, open, what
// it is, and the folders below it still to be made.  The images of the
// files of one folder, one after another, are known by one look at it.
struct MissingCache {
    std::string part;
    int fd = -1;
    struct stat info;
    std::string missing;
};
MissingCache missing_cache;

// The image folder that platform_make_folders made last for an output, by
// its name, below which folder: the one that expected_folder describes.
std::string made_name;
PlatformIdentity made_above = {0, 0};

} // namespace

namespace {

// Takes the listing of the held folder, once: nothing when the folder
// folds case (a name there stands for others) or holds more names than
// listing_most (each is looked at instead, and the plan stays small).
void list_held_folder()
{
    FolderCache& cache = folder_cache;
    cache.asked = true;
    if (!cache.info_known || case_blind(cache.fd, cache.info)) {
        return;
    }
    const int listing_fd = openat(cache.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const listing = listing_fd >= 0 ? fdopendir(listing_fd) : nullptr;
    if (listing == nullptr) {
        if (listing_fd >= 0) {
            close(listing_fd);
        }
        return;
    }
    errno = 0;
    bool whole = true;
    while (struct dirent* entry = readdir(listing)) {
        if (cache.starts.size() == listing_most) {
            whole = false;
            break;
        }
        cache.starts.push_back(static_cast<uint32_t>(cache.names.size()));
        cache.names.insert(cache.names.end(), entry->d_name, entry->d_name + strlen(entry->d_name) + 1);
    }
    whole = whole && errno == 0;
    closedir(listing);
    if (!whole) {
        cache.names = std::vector<char>();
        cache.starts = std::vector<uint32_t>();
        return;
    }
    const char* const names = cache.names.data();
    std::sort(cache.starts.begin(), cache.starts.end(),
              [names](uint32_t a, uint32_t b) { return strcmp(names + a, names + b) < 0; });
    cache.listed = true;
}

// Whether the listing of the held folder says that nothing stood at a
// name in it: false when it does not know.
bool listed_absent(int folder, const std::string& name)
{
    if (folder != folder_cache.fd || folder < 0) {
        return false;
    }
    if (!folder_cache.asked) {
        list_held_folder();
    }
    if (!folder_cache.listed) {
        return false;
    }
    const char* const names = folder_cache.names.data();
    const auto at = std::lower_bound(folder_cache.starts.begin(), folder_cache.starts.end(), name,
                                     [names](uint32_t start, const std::string& want) {
                                         return strcmp(names + start, want.c_str()) < 0;
                                     });
    return at == folder_cache.starts.end() || name != names + *at;
}

} // namespace

int platform_image_id(const char* name, PlatformImageId* id)
{
    const size_t part_length = platform_folder_length(name);
    if (missing_cache.fd >= 0 && missing_cache.part.size() == part_length &&
        missing_cache.part.compare(0, part_length, name, part_length) == 0) {
        const std::string last = name + part_length;
        id->present = false;
        id->exists = false;
        id->one_name = false;
        if (last.empty()) {
            return EISDIR;
        }
        key_of(missing_cache.fd, missing_cache.info, missing_cache.missing + last, id);
        return 0;
    }
    // A folder that the batch is still to make is known by the nearest
    // one above it that exists, and the rest of the name.
    std::string path = name;
    std::string missing;
    const char* base = nullptr;
    int folder = -1;
    // The plan knows each image by the folder that it holds open: a folder
    // put in its place meanwhile is found when the image is written, as
    // another place than the plan said.
    int err = batch_folder(path.c_str(), &base, &folder, false);
    std::string last = base != nullptr ? base : "";
    while (err == ENOENT) {
        const size_t part = platform_folder_length(path.c_str());
        if (part <= 1) {
            return err;
        }
        path.resize(part - 1); // the folder, without its last '/'
        const size_t up = platform_folder_length(path.c_str());
        missing = path.substr(up) + "/" + missing;
        err = open_folder(path.c_str(), &base, &folder);
    }
    if (err != 0) {
        return err;
    }
    id->present = false;
    id->exists = false;
    id->one_name = false;
    if (!missing.empty()) {
        // The folder that exists, opened here (never the batch's held one),
        // is kept for the names after this one in the same missing folder.
        struct stat info;
        if (fstat(folder, &info) != 0) {
            err = errno;
            close(folder);
            return err;
        }
        if (!last.empty()) {
            key_of(folder, info, missing + last, id);
        }
        if (missing_cache.fd >= 0) {
            close(missing_cache.fd);
        }
        missing_cache.part.assign(name, part_length);
        missing_cache.fd = folder;
        missing_cache.info = info;
        missing_cache.missing = missing;
        return last.empty() ? EISDIR : 0;
    }
    last = base;
    if (last.empty()) {
        return EISDIR;
    }
    // Where the bytes land: the end of a chain of links at the name.  A
    // link stands at the name when the chain has a hop.  Mostly nothing
    // stands there, which the held folder's listing says of all its names
    // at once, or a file: one look says so, and the chain is followed only
    // from a link.
    struct stat first = {};
    const bool absent = listed_absent(folder, last);
    const int looked = absent ? -1 : fstatat(folder, last.c_str(), &first, AT_SYMLINK_NOFOLLOW);
    if (!absent && looked != 0 && errno != ENOENT) {
        return errno;
    }
    ChainEnd end = {folder, last, looked == 0, first, 0};
    if (looked == 0 && S_ISLNK(first.st_mode)) {
        err = chain_end(folder, last.c_str(), &end);
        if (err != 0) {
            return err;
        }
    }
    id->present = end.found || end.hops > 0;
    bool folds = true;
    err = key_in(end.hops == 0 ? folder : end.folder, end.base, id, &folds);
    if (err == 0 && end.found) {
        id->exists = true;
        id->one_name = end.info.st_nlink == 1 && !folds;
        id->file.identity.volume = static_cast<unsigned long long>(end.info.st_dev);
        id->file.identity.index = static_cast<unsigned long long>(end.info.st_ino);
    }
    if (end.folder != folder) {
        close(end.folder); // the chain's own
    }
    close_folder(folder);
    return err;
}

void platform_forget_folders()
{
    if (folder_cache.fd >= 0) {
        close(folder_cache.fd);
    }
    folder_cache = FolderCache();
    if (missing_cache.fd >= 0) {
        close(missing_cache.fd);
    }
    missing_cache = MissingCache();
    made_name.clear();
    expected_folder_set = false;
}

int platform_readable(const char* path)
{
    return faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int platform_walk(const char* folder, const std::string& prefix, const std::vector<const char*>& leave_out,
                  std::vector<char>* names, std::vector<std::pair<std::string, int>>* errors,
                  std::deque<PlatformFileId>* ids)
{
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    walk_folder(fd, prefix, prefix.size(), leave_out, names, errors, ids);
    close(fd);
    return 0;
}

bool platform_name_matches(const char* name, const char* pattern)
{
    return fnmatch(pattern, name, FNM_CASEFOLD) == 0;
}

int platform_make_folders(const char* image, size_t from, const PlatformIdentity& above, bool for_output)
{
    // The images of a folder that come one after another: it was made for
    // the one before, and each image's open checks that its folder is still
    // the one made (expected_folder).
    const size_t folder_length = platform_folder_length(image);
    if (for_output && expected_folder_set && made_above == above && made_name.size() == folder_length &&
        made_name.compare(0, folder_length, image, folder_length) == 0) {
        return 0;
    }
    made_name.clear();
    std::string start(image, from);
    int fd = open(start.empty() ? "." : start.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // What was opened is the folder that the plan checked, or nothing is
    // made in it.
    struct stat opened;
    if (fstat(fd, &opened) != 0 || static_cast<unsigned long long>(opened.st_dev) != above.volume ||
        static_cast<unsigned long long>(opened.st_ino) != above.index) {
        close(fd);
        expected_folder_set = false;
        return platform_folder_changed;
    }
    const std::string rest(image + from, platform_folder_length(image) - std::min(from, platform_folder_length(image)));
    int err = 0;
    for (size_t at = 0; at < rest.size() && err == 0;) {
        size_t end = rest.find('/', at);
        end = end == std::string::npos ? rest.size() : end;
        const std::string part = rest.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        // Made relative to the folder above, as the shell's mkdir would
        // (umask), and opened without following a link planted there.
        if (mkdirat(fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
            err = errno;
            break;
        }
        const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            err = errno == ENOTDIR ? ELOOP : errno;
            break;
        }
        close(fd);
        fd = next;
    }
    expected_folder_set = for_output && err == 0 && fstat(fd, &expected_folder) == 0;
    if (expected_folder_set) {
        made_name.assign(image, folder_length);
        made_above = above;
    }
    close(fd);
    return err;
}

std::string platform_made_name(const char* name)
{
    return name;
}

int platform_folder_writable(const char* name)
{
    const int folder = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return errno;
    }
    const int err = faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    close(folder);
    return err;
}
