// Writes the bundled sample, a 160x120 test card in 24-bit Gould format, to
// standard output:
//   - eight color bars (white, yellow, cyan, green, magenta, red, blue, black),
//   - a gray ramp from black on the left to white on the right,
//   - a white arrow on black, pointing up,
//   - a red square in the top left corner, so that a flipped or mirrored
//     image is easy to tell.
// The header takes two blocks, so readers must skip the second one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "samples/gould_file.h"

namespace {

const int cols = 160;
const int rows = 120;

struct Rgb {
    unsigned char r, g, b;
};

Rgb card(int x, int y)
{
    if (x < 8 && y < 8) {
        return {255, 0, 0};
    }
    if (y < 72) {
        static const Rgb bars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                    {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
        return bars[x / (cols / 8)];
    }
    if (y < 92) {
        const auto v = static_cast<unsigned char>(x * 255 / (cols - 1));
        return {v, v, v};
    }
    // The arrow: a triangle head over a stem, centred.
    const int dx = abs(x - cols / 2);
    const bool head = y >= 94 && y < 106 && dx <= (y - 94);
    const bool stem = y >= 106 && y < 118 && dx <= 3;
    return head || stem ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
}

} // namespace

int main()
{
    std::string pixels;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const Rgb p = card(x, y);
            pixels += static_cast<char>(p.r);
            pixels += static_cast<char>(p.g);
            pixels += static_cast<char>(p.b);
        }
    }
    GouldFields f = gould_fields(24, cols * 3, rows);
    f.header_blocks = 2;
    f.unused_byte = 0;
    const std::string file = gould_file(f, pixels);
    if (fwrite(file.data(), 1, file.size(), stdout) != file.size()) {
        return 1;
    }
    return fclose(stdout) == 0 ? 0 : 1;
}
