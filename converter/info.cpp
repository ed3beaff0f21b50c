// gould2ppm --info: what each Gould file holds, from its header and its
// size alone, so that it is instant on any archive.  One line a file on
// standard output, in this form, which stays as it is:
//
//   NAME: COLS x ROWS, BITS bit[s] per pixel, KIND, BLOCKS header block[s],
//   BYTES bytes of pixel data, STATE
//
// on one line, where NAME has its control characters escaped (as every
// report has), KIND is "gray", "two-byte" (red, then green and blue from
// one byte) or "RGB" (color types 1, 2 and 3 or more), or "color type 0",
// and STATE is "complete", "empty" (no rows or no columns: a PPM of no
// pixels, and no PNG), "truncated: N of BYTES bytes" or "incorrect color
// type".  A file whose header cannot be read gets the report that a
// conversion would make, after its name, on standard error.  The status is
// 1 when any file is damaged: unreadable, truncated, or of color type 0
// with pixels.
#include "converter/info.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gould/gould.h"
#include "imaging/tavrel.h"

namespace {

// The pixel bytes that the stream still holds, up to `need`: from the
// file's size where it has one, else by reading them (a pipe).
uint64_t bytes_present(FILE* in, uint64_t need)
{
    const long long left = tav_bytes_left(in);
    if (left >= 0) {
        return static_cast<uint64_t>(left);
    }
    uint64_t got = 0;
    static unsigned char chunk[64 * 1024];
    while (got < need) {
        const size_t want = need - got < sizeof chunk ? static_cast<size_t>(need - got) : sizeof chunk;
        const size_t n = fread(chunk, 1, want, in);
        got += n;
        if (n < want) {
            break;
        }
    }
    return got;
}

// The reason the first line that could not be written failed, for the
// report at the end (a stream may forget it by then).
int output_error = 0;

const char* kind_of(uint32_t type)
{
    return type == 0 ? "color type 0" : type == 1 ? "gray" : type == 2 ? "two-byte" : "RGB";
}

// The line for one file; false when it is damaged.
bool describe(const char* name)
{
    FILE* in = tav_try_open_read(name);
    if (in == nullptr) {
        return false;
    }
    const GouldHeaderCheck check = inspect_gould_header(in);
    bool whole = check.problem == nullptr;
    if (!whole) {
        tav_report(check.error, "%s", check.problem);
    } else {
        const GouldHeader& header = check.header;
        const uint32_t type = color_type(header);
        const uint64_t need = gould_pixel_data_size(header);
        const bool has_pixels = header.cols != 0 && header.rows != 0;
        char state[96];
        if (type == 0 && has_pixels) {
            snprintf(state, sizeof state, "incorrect color type");
            whole = false;
        } else if (!has_pixels) {
            snprintf(state, sizeof state, "empty");
        } else {
            const uint64_t present = bytes_present(in, need);
            whole = present >= need;
            if (whole) {
                snprintf(state, sizeof state, "complete");
            } else {
                snprintf(state, sizeof state, "truncated: %llu of %llu bytes",
                         static_cast<unsigned long long>(present), static_cast<unsigned long long>(need));
            }
        }
        errno = 0;
        const int printed = printf(
               "%s: %lu x %lu, %lu bit%s per pixel, %s, %lu header block%s, %llu bytes of pixel data, %s\n",
               tav_quoted(name), static_cast<unsigned long>(header.cols), static_cast<unsigned long>(header.rows),
               static_cast<unsigned long>(header.bits_per_pixel), header.bits_per_pixel == 1 ? "" : "s", kind_of(type),
               static_cast<unsigned long>(check.header_blocks), check.header_blocks == 1 ? "" : "s",
               static_cast<unsigned long long>(need), state);
        if ((printed < 0 || ferror(stdout)) && output_error == 0) {
            output_error = errno != 0 ? errno : EIO;
        }
    }
    if (in != stdin) {
        fclose(in);
    }
    return whole;
}

} // namespace

int run_gould_info()
{
    // File names, and "-" for standard input, as tav_init left them.
    std::vector<const char*> names = tav_operands();
    if (names.empty() || (names.size() == 1 && strcmp(names[0], "-") == 0)) {
        tav_refuse_terminal_input();
    }
    if (names.empty()) {
        names.push_back("-");
    }
    bool damaged = false;
    for (const char* name : names) {
        if (tav_unmatched(name)) {
            tav_report(0, "no file matches '%s'", name);
            damaged = true;
            continue;
        }
        damaged = !describe(name) || damaged;
    }
    tav_input_done();
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        tav_errorf(errno != 0 ? errno : output_error, "cannot write output");
    }
    return damaged ? 1 : 0;
}
