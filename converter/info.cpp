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
#include "converter/json.h"
#include "converter/options.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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
    return type == gould_color_none ? "color type 0" : type == gould_color_gray ? "gray" : type == gould_color_two_byte ? "two-byte" : "RGB";
}


void note_output_error(int printed)
{
    if ((printed < 0 || ferror(stdout)) && output_error == 0) {
        output_error = errno != 0 ? errno : EIO;
    }
}

// The line for one file; false when it is damaged.  With --json, every
// file has a line, one whose header cannot be read too:
//
//   {"name": NAME, "width": COLS, "height": ROWS, "bits_per_pixel": BITS,
//    "kind": KIND, "header_blocks": BLOCKS, "pixel_data_bytes": BYTES,
//    "bytes_present": PRESENT, "state": STATE}
//
// on one line, where STATE is "complete", "empty", "truncated" or
// "incorrect color type", or "unreadable" with only "name" and "error" (the
// report's text) beside it; "bytes_present" is there for "truncated".
bool describe(const char* name, bool json)
{
    FILE* in = tav_try_open_read(name);
    if (in == nullptr) {
        if (json) {
            errno = 0;
            note_output_error(tav_printf("{\"name\": %s, \"state\": \"unreadable\", \"error\": \"cannot open\"}\n",
                                     json_string(name).c_str()));
        }
        return false;
    }
    const GouldHeaderCheck check = inspect_gould_header(in);
    bool whole = check.problem == nullptr;
    if (!whole) {
        tav_report(check.error, "%s", check.problem);
        if (json) {
            errno = 0;
            note_output_error(tav_printf("{\"name\": %s, \"state\": \"unreadable\", \"error\": %s}\n",
                                     json_string(name).c_str(), json_string(check.problem).c_str()));
        }
    } else {
        const GouldHeader& header = check.header;
        const uint32_t type = color_type(header);
        const uint64_t need = gould_pixel_data_size(header);
        const bool has_pixels = header.cols != 0 && header.rows != 0;
        char state[96];
        const char* json_state = "complete";
        uint64_t present = need;
        if (type == gould_color_none && has_pixels) {
            snprintf(state, sizeof state, "incorrect color type");
            json_state = "incorrect color type";
            whole = false;
        } else if (!has_pixels) {
            snprintf(state, sizeof state, "empty");
            json_state = "empty";
        } else {
            present = bytes_present(in, need);
            whole = present >= need;
            if (whole) {
                snprintf(state, sizeof state, "complete");
            } else {
                snprintf(state, sizeof state, "truncated: %llu of %llu bytes",
                         static_cast<unsigned long long>(present), static_cast<unsigned long long>(need));
                json_state = "truncated";
            }
        }
        errno = 0;
        if (json) {
            char present_field[48] = "";
            if (!whole && has_pixels && type != gould_color_none) {
                snprintf(present_field, sizeof present_field, ", \"bytes_present\": %llu",
                         static_cast<unsigned long long>(present));
            }
            note_output_error(tav_printf(
                "{\"name\": %s, \"width\": %lu, \"height\": %lu, \"bits_per_pixel\": %lu, \"kind\": \"%s\", "
                "\"header_blocks\": %lu, \"pixel_data_bytes\": %llu%s, \"state\": \"%s\"}\n",
                json_string(name).c_str(), static_cast<unsigned long>(header.cols),
                static_cast<unsigned long>(header.rows), static_cast<unsigned long>(header.bits_per_pixel),
                kind_of(type), static_cast<unsigned long>(check.header_blocks), static_cast<unsigned long long>(need),
                present_field, json_state));
        } else {
            note_output_error(tav_printf(
                "%s: %lu x %lu, %lu bit%s per pixel, %s, %lu header block%s, %llu bytes of pixel data, %s\n",
                tav_quoted(name), static_cast<unsigned long>(header.cols), static_cast<unsigned long>(header.rows),
                static_cast<unsigned long>(header.bits_per_pixel), header.bits_per_pixel == 1 ? "" : "s",
                kind_of(type), static_cast<unsigned long>(check.header_blocks), check.header_blocks == 1 ? "" : "s",
                static_cast<unsigned long long>(need), state));
        }
    }
    if (in != stdin) {
        tav_close(in);
    }
    return whole;
}

} // namespace

int run_gould_info(const Options& options)
{
    // File names, and "-" for standard input, as the options hold them.
    std::vector<const char*> names = options.operands;
    if (names.empty() || (names.size() == 1 && strcmp(names[0], "-") == 0)) {
        tav_refuse_terminal_input(program_synopsis);
    }
    if (names.empty()) {
        names.push_back("-");
    }
    bool damaged = false;
    for (const char* name : names) {
        if (is_unmatched(options, name)) {
            tav_report_on(nullptr, 0, "no file matches '%s'", name); // the pattern itself, no file's
            damaged = true;
            continue;
        }
        damaged = !describe(name, options.json) || damaged;
    }
    tav_input_done();
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        tav_errorf(errno != 0 ? errno : output_error, "cannot write output");
    }
    return damaged ? 1 : 0;
}
