// Makes the realistic Gould files of the PNG benchmark, as a scanner would
// write them:
//   page   a 24-bit document page, 4000 x 3000: paper with the grain of a
//          scanner's sensor (a few levels of noise that never repeat), lines
//          of text strokes, and a gray photograph;
//   photo  a 24-bit photograph-like image, 3000 x 2000: smooth gradients and
//          soft shapes under sensor noise;
//   lines  a 1-bit line drawing, 4000 x 3000: black lines and circles on
//          white, one byte a pixel as the fallback color type 1 reads them;
//   gray   the document page as an 8-bit gray scan, 4000 x 3000;
//   drawing  a larger line drawing, 6000 x 4000, as an 8-bit gray scan
//          whose samples are 0 and 255 only.
// Usage: make_scans page|photo|lines|gray|drawing FILE
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "samples/gould_file.h"

namespace {

// A fast generator whose output never repeats within an image.
struct Noise {
    uint64_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 32);
    }
    // Sensor noise: -2 to 2 levels, most often 0 or 1 away.
    int grain()
    {
        const uint32_t r = next() & 15;
        return r < 4 ? 0 : r < 8 ? 1 : r < 12 ? -1 : r < 14 ? 2 : -2;
    }
};

unsigned char clamp(int value)
{
    return static_cast<unsigned char>(value < 0 ? 0 : value > 255 ? 255 : value);
}

std::string page(bool gray)
{
    const int width = 4000;
    const int height = 3000;
    const size_t samples = gray ? 1 : 3;
    std::string pixels(size_t{width} * height * samples, '\0');
    Noise noise{0x9E3779B97F4A7C15ull};
    // Text: lines of words, each word a run of letter-wide strokes.
    std::string ink(size_t{width} * height, '\0');
    Noise layout{12345};
    for (int line_top = 300; line_top < 1400; line_top += 60) {
        int x = 300;
        while (x < width - 400) {
            const int letters = 2 + static_cast<int>(layout.next() % 9);
            for (int l = 0; l < letters; ++l, x += 22) {
                const int tall = layout.next() % 4 == 0 ? 34 : 24;
                const int shape = static_cast<int>(layout.next() % 4);
                for (int y = line_top + 34 - tall; y < line_top + 34; ++y) {
                    for (int dx = 0; dx < 16; ++dx) {
                        const bool stroke = (shape == 0 && dx < 3) || (shape == 1 && (dx < 3 || dx > 12)) ||
                                            (shape == 2 && (y < line_top + 37 - tall || y > line_top + 30)) ||
                                            (shape == 3 && std::abs(dx - (y - line_top) / 2) < 2);
                        if (stroke) {
                            ink[size_t{static_cast<size_t>(y)} * width + static_cast<size_t>(x + dx)] = 1;
                        }
                    }
                }
            }
            x += 24;
        }
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = reinterpret_cast<unsigned char*>(&pixels[(size_t{static_cast<size_t>(y)} * width + static_cast<size_t>(x)) * samples]);
            int r = 236, g = 234, b = 226; // paper
            if (ink[size_t{static_cast<size_t>(y)} * width + static_cast<size_t>(x)] != 0) {
                r = g = b = 40;
            } else if (x >= 1200 && x < 2800 && y >= 1600 && y < 2700) {
                // A gray photograph: light from the top left, a dark round shape.
                const double u = (x - 1200) / 1600.0;
                const double v = (y - 1600) / 1100.0;
                double level = 200 - 120 * u * v;
                const double dx = u - 0.6, dy = v - 0.45;
                level -= 90 * std::exp(-(dx * dx + dy * dy) * 18);
                r = g = b = static_cast<int>(level);
            }
            const int n = noise.grain();
            if (gray) {
                p[0] = clamp((r + g + b) / 3 + n);
                continue;
            }
            p[0] = clamp(r + n + noise.grain());
            p[1] = clamp(g + n);
            p[2] = clamp(b + n + noise.grain());
        }
    }
    return gould_file(gould_fields(gray ? 8 : 24, static_cast<uint32_t>(width * samples), height), pixels);
}

std::string photo()
{
    const int width = 3000;
    const int height = 2000;
    std::string pixels(size_t{width} * height * 3, '\0');
    Noise noise{0xD1B54A32D192ED03ull};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = x / double(width);
            const double v = y / double(height);
            // Sky to ground, a sun, hills.
            double r = 90 + 120 * v, g = 140 + 60 * v, b = 220 - 130 * v;
            const double sun = std::exp(-((u - 0.7) * (u - 0.7) + (v - 0.25) * (v - 0.25)) * 60);
            r += 120 * sun;
            g += 90 * sun;
            b -= 40 * sun;
            if (v > 0.6 + 0.08 * std::sin(u * 9)) {
                r = 60 + 40 * std::sin(u * 31 + v * 7);
                g = 110 + 30 * std::sin(u * 23);
                b = 50 + 20 * v;
            }
            unsigned char* p = reinterpret_cast<unsigned char*>(&pixels[(size_t{static_cast<size_t>(y)} * width + static_cast<size_t>(x)) * 3]);
            p[0] = clamp(static_cast<int>(r) + 2 * noise.grain());
            p[1] = clamp(static_cast<int>(g) + 2 * noise.grain());
            p[2] = clamp(static_cast<int>(b) + 2 * noise.grain());
        }
    }
    return gould_file(gould_fields(24, width * 3, height), pixels);
}

template <int width, int height>
std::string lines(bool eight_bit)
{
    std::string pixels(size_t{width} * height, '\xFF');
    const auto dot = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height) {
                    pixels[size_t{static_cast<size_t>(y + dy)} * width + static_cast<size_t>(x + dx)] = 0;
                }
            }
        }
    };
    Noise layout{777};
    const int scale = width / 4000; // more lines and circles on a larger sheet
    for (int i = 0; i < 120 * scale * scale; ++i) { // straight lines
        const int x0 = static_cast<int>(layout.next() % width), y0 = static_cast<int>(layout.next() % height);
        const int x1 = static_cast<int>(layout.next() % width), y1 = static_cast<int>(layout.next() % height);
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
        for (int s = 0; s <= steps; ++s) {
            dot(x0 + (x1 - x0) * s / std::max(steps, 1), y0 + (y1 - y0) * s / std::max(steps, 1));
        }
    }
    for (int i = 0; i < 60 * scale * scale; ++i) { // circles
        const int cx = static_cast<int>(layout.next() % width), cy = static_cast<int>(layout.next() % height);
        const int radius = 20 + static_cast<int>(layout.next() % 400);
        for (int a = 0; a < 8 * radius; ++a) {
            const double t = a * 3.14159265358979 / (4 * radius);
            dot(cx + static_cast<int>(radius * std::cos(t)), cy + static_cast<int>(radius * std::sin(t)));
        }
    }
    if (eight_bit) {
        return gould_file(gould_fields(8, width, height), pixels);
    }
    GouldFields fields = gould_fields(1, width / 8, height);
    fields.fallback_color_type = 1;
    return gould_file(fields, pixels);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_scans page|photo|lines|gray|drawing FILE\n");
        return 2;
    }
    const std::string kind = argv[1];
    const std::string file = kind == "page"      ? page(false)
                             : kind == "photo"   ? photo()
                             : kind == "lines"   ? lines<4000, 3000>(false)
                             : kind == "gray"    ? page(true)
                             : kind == "drawing" ? lines<6000, 4000>(true)
                                                 : "";
    FILE* out = file.empty() ? nullptr : fopen(argv[2], "wb");
    if (out == nullptr || fwrite(file.data(), 1, file.size(), out) != file.size() || fclose(out) != 0) {
        fprintf(stderr, "make_scans: cannot make %s\n", argv[2]);
        return 1;
    }
    return 0;
}
