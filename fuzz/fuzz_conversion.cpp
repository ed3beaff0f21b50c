// Fuzz target over the whole conversion: header, color type, pixels and the
// PPM writer, raw or plain.  The input's last byte chooses the form; the rest
// is the Gould file.  The output is checked and thrown away:
//   - a run that ends with status 0 wrote one whole, well-formed PPM image;
//   - a run that fails wrote nothing, or a well-formed header and either no
//     pixels or all of them (the early-end report), or part of the image
//     only when it stopped at the cap on the output.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "converter/run.h"
#include "imaging/tavrel_unwind.h"
#include "tests/memory_stream.h"
#include "imaging/tavrel.h"

namespace {

const uint64_t max_row_bytes = uint64_t{96} << 10;
const uint64_t max_output_bytes = uint64_t{256} << 10;

// A plain line holds five pixels, three samples each, of at most three
// digits and a space or the final newline.
const uint64_t longest_plain_line = 5 * 3 * 4;

[[noreturn]] void fail(const char* what, const std::string& out)
{
    fprintf(stderr, "fuzz check failed: %s (output %zu bytes)\n", what, out.size());
    abort();
}

// Samples in the output after the header: raw bytes, or plain numbers.
uint64_t count_samples(const std::string& out, size_t at, bool plain)
{
    if (!plain) {
        return out.size() - at;
    }
    uint64_t samples = 0;
    size_t line_length = 0;
    while (at < out.size()) {
        const char c = out[at++];
        if (c == '\n') {
            line_length = 0;
            continue;
        }
        if (++line_length > 70) {
            fail("plain line over 70 characters", out);
        }
        if (c == ' ') {
            continue;
        }
        if (c < '0' || c > '9') {
            fail("plain sample not a number", out);
        }
        unsigned value = static_cast<unsigned>(c - '0');
        while (at < out.size() && out[at] >= '0' && out[at] <= '9') {
            value = value * 10 + static_cast<unsigned>(out[at++] - '0');
            ++line_length;
            if (value > 255) {
                fail("plain sample above maxval", out);
            }
        }
        ++samples;
    }
    return samples;
}

void check_output(const std::string& out, int status, bool plain)
{
    if (out.empty()) {
        if (status == 0) {
            fail("status 0 without an image", out);
        }
        return;
    }
    unsigned long cols = 0;
    unsigned long rows = 0;
    int header_length = 0;
    char magic[3] = {};
    if (sscanf(out.c_str(), "%2s %lu %lu 255%n", magic, &cols, &rows, &header_length) != 3 ||
        header_length <= 0 || out[static_cast<size_t>(header_length)] != '\n') {
        fail("malformed PPM header", out);
    }
    if (strcmp(magic, plain ? "P3" : "P6") != 0) {
        fail("wrong PPM form", out);
    }
    const uint64_t expected = uint64_t{cols} * rows * 3;
    const uint64_t samples = count_samples(out, static_cast<size_t>(header_length) + 1, plain);
    if (samples > expected) {
        fail("more samples than the image has", out);
    }
    if (status == 0 && samples != expected) {
        fail("status 0 with an incomplete image", out);
    }
    // The layer refuses the write that would take the output past its cap,
    // and each write after the header is one plain line, or one raw row
    // (rows narrower than 64 pixels many at a time: 4 KiB of RGB bytes, or
    // 4 KiB of gray samples, each written three times), so the cap stopped
    // a run only when the next of these would not have fit.  Any other
    // failure leaves no pixels or all of them.
    bool gray = true; // every pixel written its three samples equal, as a gray image's are
    for (size_t at = static_cast<size_t>(header_length) + 1; !plain && gray && at + 3 <= out.size(); at += 3) {
        gray = out[at] == out[at + 1] && out[at] == out[at + 2];
    }
    const uint64_t narrow_write = gray ? 3 * 4096 : 4096;
    const uint64_t raw_write = cols < 64 ? std::max<uint64_t>(uint64_t{cols} * 3, narrow_write) : uint64_t{cols} * 3;
    const uint64_t longest_write = plain ? longest_plain_line : raw_write;
    const bool stopped_at_cap = out.size() + longest_write > max_output_bytes;
    if (samples != 0 && samples != expected && !stopped_at_cap) {
        fail("a failure left part of an image", out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    tav_set_limits(max_row_bytes, max_output_bytes);
    const bool plain = (data[size - 1] & 1) != 0;

    MemoryStream in_memory;
    in_memory.bytes.assign(reinterpret_cast<const char*>(data), size - 1);
    MemoryStream out_memory;
    FILE* in = memory_stream(&in_memory, "rb");
    FILE* out = memory_stream(&out_memory, "wb");

    char name[] = "gould2ppm";
    char plain_option[] = "--plain";
    char* argv[] = {name, plain ? plain_option : nullptr, nullptr};
    const int argc = plain ? 2 : 1;

    int status;
    try {
        status = run_gould2ppm(argc, argv, in, out);
    } catch (const ProgramEnd& end) {
        status = end.status;
    }
    close_memory_stream(in, in_memory);
    close_memory_stream(out, out_memory);
    check_output(out_memory.bytes, status, plain);
    return 0;
}
