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

namespace {

const int cols = 160;
const int rows = 120;

void put16(unsigned char* p, unsigned v)
{
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>(v >> 8 & 0xFF);
}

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
    unsigned char header[1024] = {};
    put16(header + 2, rows);     // line_count
    put16(header + 4, cols * 3); // bytes_per_line
    put16(header + 6, 24);       // bits_per_pixel
    put16(header + 8, 2);        // header_blocks
    if (fwrite(header, sizeof header, 1, stdout) != 1) {
        return 1;
    }
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const Rgb p = card(x, y);
            const unsigned char bytes[3] = {p.r, p.g, p.b};
            if (fwrite(bytes, 3, 1, stdout) != 1) {
                return 1;
            }
        }
    }
    return fclose(stdout) == 0 ? 0 : 1;
}
