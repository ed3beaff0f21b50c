// The pixels of a PNG that the program wrote, by a decoder of the tests'
// own (tests/png_check.py), which also has pngcheck check the file.
#ifndef GOULD2PPM_TESTS_PNG_DECODE_H
#define GOULD2PPM_TESTS_PNG_DECODE_H

#include <gtest/gtest.h>

#include <string>

// The image as a raw PPM (P6, maxval 255 or 65535), or "png_check: ..."
// with the reason when the file is not a good PNG.
std::string decode_png(const std::string& path);

// Whether two images (raw PPMs, or any bytes) are the same bytes; where
// not, the first that differs, and for two PPMs of one header the first
// pixel that differs, by its column and row, as each holds it, rather than
// both images in full.
testing::AssertionResult same_image(const std::string& decoded, const std::string& expected);

#endif
