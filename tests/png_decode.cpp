/*
 * Decodes a PNG by running an external Python script, and compares the result with an expected
 * image for a gtest assertion. A failed decode travels in the same string as an image would,
 * marked by a leading "png_check:", which same_image looks for before it reports differing bytes.
 * A mismatch is given as a byte offset and, if the expected bytes start with a PPM header, also as
 * a pixel position.
 */
#include "tests/png_decode.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string decode_png(const std::string& path)
{
    const std::string pixels = path + ".decoded.ppm";
    const std::string reasons = path + ".decoded.err";
    const std::string command = "/usr/bin/python3 '" GOULD2PPM_SOURCE_DIR "/tests/png_check.py' '" + path +
                                "' > '" + pixels + "' 2> '" + reasons + "'";
    const int status = system(command.c_str());
    // Both files must be read before the removals below; the script's stderr is used only when its
    // status is not 0.
    std::string decoded = status == 0 ? whole_file(pixels) : "png_check: " + whole_file(reasons);
    remove(pixels.c_str());
    remove(reasons.c_str());
    return decoded;
}

namespace {

// The length of a raw PPM's header ("P6\nW H\nM\n"), its width and its bytes
// a pixel; 0 for anything else.
size_t ppm_header(const std::string& image, unsigned long* width, size_t* pixel_bytes)
{
    unsigned long height = 0;
    unsigned long maxval = 0;
    int length = 0;
    // %n is not counted in sscanf's result, so 3 means that the three numbers were read.
    if (image.compare(0, 3, "P6\n") != 0 ||
        sscanf(image.c_str(), "P6\n%lu %lu\n%lu\n%n", width, &height, &maxval, &length) != 3 || length <= 0) {
        return 0;
    }
    *pixel_bytes = maxval > 255 ? 6 : 3;
    return static_cast<size_t>(length);
}

std::string pixel_at(const std::string& image, size_t at, size_t pixel_bytes)
{
    std::ostringstream text;
    for (size_t i = 0; i < pixel_bytes && at + i < image.size(); ++i) {
        // Without the inner cast, a byte over 127 would print as a huge number where char is
        // signed.
        text << (i == 0 ? "" : " ") << static_cast<unsigned>(static_cast<unsigned char>(image[at + i]));
    }
    return "(" + text.str() + ")";
}

} // namespace

testing::AssertionResult same_image(const std::string& decoded, const std::string& expected)
{
    if (decoded == expected) {
        return testing::AssertionSuccess();
    }
    if (decoded.compare(0, 10, "png_check:") == 0) {
        return testing::AssertionFailure() << decoded;
    }
    size_t at = 0;
    // If one image is a prefix of the other, this stops at the shorter one's size.
    while (at < decoded.size() && at < expected.size() && decoded[at] == expected[at]) {
        ++at;
    }
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "decoded " << decoded.size() << " bytes, expected " << expected.size() << "; first difference at byte "
            << at;
    unsigned long width = 0;
    size_t pixel_bytes = 3;
    const size_t header = ppm_header(expected, &width, &pixel_bytes);
    if (header != 0 && at >= header && width != 0 && decoded.compare(0, header, expected, 0, header) == 0) {
        // With an 11-byte header, width 2 and 3 bytes a pixel, byte 15 is in pixel 1, which starts
        // at byte 14: (1, 0).
        const size_t pixel = (at - header) / pixel_bytes;
        const size_t start = header + pixel * pixel_bytes;
        failure << ", pixel (" << pixel % width << ", " << pixel / width << "): " << pixel_at(decoded, start, pixel_bytes)
                << " where " << pixel_at(expected, start, pixel_bytes) << " was expected";
    }
    return failure;
}
