// What the tests of -o share: a small good Gould file and its image, and
// the old content that a failure must leave.
#ifndef GOULD2PPM_TESTS_OUTPUT_FILES_H
#define GOULD2PPM_TESTS_OUTPUT_FILES_H

#include <sys/stat.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "samples/gould_file.h"
#include "tests/process.h"

const std::string old_content = "the old image, which a failure must leave alone\n";

const std::string two_pixels = "\x01\x02\x03\x0A\x0D\x1A";

inline std::string good_file()
{
    return gould_file(gould_fields(24, 6, 1), two_pixels);
}

const std::string good_image = "P6\n2 1\n255\n" + two_pixels;

inline void make_file(const std::string& path, const std::string& bytes, mode_t mode)
{
    ASSERT_TRUE(write_file(path, bytes)) << path;
    chmod(path.c_str(), mode);
}

inline mode_t file_mode(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct FileState {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::string acl;  // system.posix_acl_access, as the system stores it
    std::string note; // user.note
};

inline std::string attribute(const std::string& path, const char* name)
{
    char value[4096];
    const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    return length > 0 ? std::string(value, static_cast<size_t>(length)) : "";
}

inline FileState state_of(const std::string& path)
{
    FileState state;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        state.owner = info.st_uid;
        state.group = info.st_gid;
        state.mode = info.st_mode & 07777;
    }
    state.acl = attribute(path, "system.posix_acl_access");
    state.note = attribute(path, "user.note");
    return state;
}

// The folder holds FILE and one temporary file named after it; or, for a
// FILE that is new, the temporary file alone: FILE appears only whole.
inline std::function<bool()> temporary_file_beside(const std::string& dir, const std::string& file,
                                            const std::string& prefix, bool file_there = true)
{
    return [=] {
        const std::vector<std::string> names = list_dir(dir);
        return names.size() == (file_there ? 2u : 1u) && names[0].compare(0, prefix.size(), prefix) == 0 &&
               (!file_there || names[1] == file);
    };
}

#endif
