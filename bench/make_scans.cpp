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
//          whose samples are 0 and 255 only;
// and more black-and-white drawings of that size and form, each unlike the
// others in what deflate can find in it:
//   plan   thin lines and boxes: a floor plan's walls, rooms and a grid,
//          rows that repeat a row above them exactly;
//   text   a page of text in a bitmap font, lines of words;
//   hatch  areas hatched with diagonal lines and cross-hatched;
//   dither a photograph in black and white: half of it ordered dither (a
//          pattern that repeats every 8 pixels), half error diffusion.
// Usage: make_scans page|photo|lines|gray|drawing|plan|text|hatch|dither|chart|halftone FILE
//            [COLS ROWS [AS_COLS]]
// With COLS and ROWS, FILE holds only that part of the scan, from its
// middle; with AS_COLS too, the same pixels in the same order as an image
// AS_COLS wide (a column of them, say), for the cost of an image's shape.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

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

// A black-and-white sheet, white (255) where nothing is drawn.
const int sheet_width = 6000;
const int sheet_height = 4000;

struct Sheet {
    std::string pixels = std::string(size_t{sheet_width} * sheet_height, '\xFF');
    void black(int x, int y)
    {
        if (x >= 0 && x < sheet_width && y >= 0 && y < sheet_height) {
            pixels[size_t{static_cast<size_t>(y)} * sheet_width + static_cast<size_t>(x)] = 0;
        }
    }
    void box(int x0, int y0, int x1, int y1, int thick)
    {
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                if (x < x0 + thick || x >= x1 - thick || y < y0 + thick || y >= y1 - thick) {
                    black(x, y);
                }
            }
        }
    }
    std::string file() const { return gould_file(gould_fields(8, sheet_width, sheet_height), pixels); }
};

std::string plan()
{
    Sheet sheet;
    for (int y = 0; y < sheet_height; y += 100) { // a faint grid: dotted lines
        for (int x = 0; x < sheet_width; x += 4) {
            sheet.black(x, y);
        }
    }
    Noise layout{4242};
    sheet.box(100, 100, sheet_width - 100, sheet_height - 100, 6); // outer walls
    for (int i = 0; i < 90; ++i) { // rooms, walls and doors
        const int x0 = 100 + static_cast<int>(layout.next() % (sheet_width - 900));
        const int y0 = 100 + static_cast<int>(layout.next() % (sheet_height - 900));
        const int w = 150 + static_cast<int>(layout.next() % 700);
        const int h = 150 + static_cast<int>(layout.next() % 700);
        sheet.box(x0, y0, x0 + w, y0 + h, 1 + static_cast<int>(layout.next() % 3));
        for (int x = x0 + 20; x < x0 + 80; ++x) { // a door: a gap, and its swing
            sheet.pixels[size_t{static_cast<size_t>(y0)} * sheet_width + static_cast<size_t>(x)] = '\xFF';
        }
    }
    return sheet.file();
}

// Letters of a 5 x 7 font, one row of five bits a byte.
const unsigned char font[26][7] = {
    {14, 17, 17, 31, 17, 17, 17}, {30, 17, 17, 30, 17, 17, 30}, {14, 17, 16, 16, 16, 17, 14},
    {30, 17, 17, 17, 17, 17, 30}, {31, 16, 16, 30, 16, 16, 31}, {31, 16, 16, 30, 16, 16, 16},
    {14, 17, 16, 23, 17, 17, 15}, {17, 17, 17, 31, 17, 17, 17}, {14, 4, 4, 4, 4, 4, 14},
    {7, 2, 2, 2, 2, 18, 12},      {17, 18, 20, 24, 20, 18, 17}, {16, 16, 16, 16, 16, 16, 31},
    {17, 27, 21, 21, 17, 17, 17}, {17, 17, 25, 21, 19, 17, 17}, {14, 17, 17, 17, 17, 17, 14},
    {30, 17, 17, 30, 16, 16, 16}, {14, 17, 17, 17, 21, 18, 13}, {30, 17, 17, 30, 20, 18, 17},
    {15, 16, 16, 14, 1, 1, 30},   {31, 4, 4, 4, 4, 4, 4},       {17, 17, 17, 17, 17, 17, 14},
    {17, 17, 17, 17, 17, 10, 4},  {17, 17, 17, 21, 21, 21, 10}, {17, 17, 10, 4, 10, 17, 17},
    {17, 17, 10, 4, 4, 4, 4},     {31, 1, 2, 4, 8, 16, 31},
};

std::string text()
{
    Sheet sheet;
    Noise words{99};
    const int scale = 4; // a font pixel is 4 x 4 of the scan's
    for (int top = 200; top + 7 * scale < sheet_height - 200; top += 12 * scale) {
        int x = 200;
        while (x < sheet_width - 400) {
            const int letters = 1 + static_cast<int>(words.next() % 9);
            for (int l = 0; l < letters; ++l, x += 6 * scale) {
                const unsigned char* glyph = font[words.next() % 26];
                for (int gy = 0; gy < 7 * scale; ++gy) {
                    for (int gx = 0; gx < 5 * scale; ++gx) {
                        if (glyph[gy / scale] >> (4 - gx / scale) & 1) {
                            sheet.black(x + gx, top + gy);
                        }
                    }
                }
            }
            x += 6 * scale;
        }
    }
    return sheet.file();
}

std::string hatch()
{
    Sheet sheet;
    Noise layout{31337};
    for (int i = 0; i < 40; ++i) {
        const int x0 = static_cast<int>(layout.next() % (sheet_width - 1000));
        const int y0 = static_cast<int>(layout.next() % (sheet_height - 1000));
        const int w = 200 + static_cast<int>(layout.next() % 800);
        const int h = 200 + static_cast<int>(layout.next() % 800);
        const int spacing = 6 + static_cast<int>(layout.next() % 10);
        const bool cross = layout.next() % 3 == 0;
        sheet.box(x0, y0, x0 + w, y0 + h, 2);
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                if ((x + y) % spacing == 0 || (cross && (x - y + sheet_height) % spacing == 0)) {
                    sheet.black(x, y);
                }
            }
        }
    }
    return sheet.file();
}

std::string dither()
{
    static const int bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    Sheet sheet;
    std::vector<int> error(sheet_width + 2, 0), next(sheet_width + 2, 0);
    for (int y = 0; y < sheet_height; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (int x = 0; x < sheet_width; ++x) {
            // A photograph's levels: light from the top left, a round shape.
            const double u = x / double(sheet_width), v = y / double(sheet_height);
            const double dx = u - 0.6, dy = v - 0.45;
            const int level = static_cast<int>(230 - 150 * u * v - 100 * std::exp(-(dx * dx + dy * dy) * 18));
            bool white;
            if (x < sheet_width / 2) {
                white = level * 64 / 256 > bayer[y % 8][x % 8];
            } else { // Floyd and Steinberg's error diffusion
                const int want = level + error[static_cast<size_t>(x) + 1] / 16;
                white = want >= 128;
                const int e = want - (white ? 255 : 0);
                error[static_cast<size_t>(x) + 2] += 7 * e;
                next[static_cast<size_t>(x)] += 3 * e;
                next[static_cast<size_t>(x) + 1] += 5 * e;
                next[static_cast<size_t>(x) + 2] += e;
            }
            if (!white) {
                sheet.black(x, y);
            }
        }
        error.swap(next);
    }
    return sheet.file();
}

} // namespace

// COLS x ROWS pixels from the middle of a scan made above (one header
// block, 16-bit sizes), as an image as_cols wide.
// A clustered-dot halftone, as a printed photograph scanned in black and
// white: dots on a 45-degree screen of 8-pixel cells, each as large as the
// levels of the picture there.
std::string halftone()
{
    Sheet sheet;
    for (int y = 0; y < sheet_height; ++y) {
        for (int x = 0; x < sheet_width; ++x) {
            const double u = x / double(sheet_width), v = y / double(sheet_height);
            const double dx = u - 0.4, dy = v - 0.55;
            const double level = 0.85 - 0.5 * u * v - 0.45 * std::exp(-(dx * dx + dy * dy) * 12) +
                                 0.08 * std::sin(u * 40) * std::cos(v * 30);
            // Where the pixel stands in its cell of the rotated screen.
            const double a = (x + y) / 11.3137, b = (x - y) / 11.3137;
            const double fa = a - std::floor(a) - 0.5, fb = b - std::floor(b) - 0.5;
            const double dot = (fa * fa + fb * fb) * 2; // 0 at the centre, 1 at the corners
            if (dot > level) {
                sheet.black(x, y);
            }
        }
    }
    return sheet.file();
}

// A flat-color chart, as drawn, not scanned: eight colors and no grain;
// bars, a band of stripes, circles and lines on white.
std::string chart()
{
    const int width = 4000;
    const int height = 3000;
    const unsigned char colors[8][3] = {{255, 255, 255}, {0, 0, 0},     {220, 40, 40},  {40, 120, 220},
                                        {60, 180, 80},   {250, 200, 40}, {140, 80, 180}, {200, 200, 200}};
    std::string pixels(size_t{width} * height * 3, '\xFF');
    auto set = [&](int x, int y, int c) {
        if (x >= 0 && x < width && y >= 0 && y < height) {
            memcpy(&pixels[(size_t{static_cast<size_t>(y)} * width + static_cast<size_t>(x)) * 3], colors[c], 3);
        }
    };
    Noise layout{4242};
    // Grid lines, then bars.
    for (int y = 200; y < 2800; y += 100) {
        for (int x = 200; x < 3800; ++x) {
            set(x, y, 7);
        }
    }
    for (int bar = 0; bar < 30; ++bar) {
        const int x0 = 250 + bar * 115;
        const int top = 2800 - 200 - static_cast<int>(layout.next() % 2200);
        const int c = 2 + bar % 5;
        for (int y = top; y < 2800; ++y) {
            for (int x = x0; x < x0 + 80; ++x) {
                set(x, y, c);
            }
        }
    }
    // Circles, outlined in black.
    for (int i = 0; i < 12; ++i) {
        const int cx = 300 + static_cast<int>(layout.next() % 3400);
        const int cy = 300 + static_cast<int>(layout.next() % 2400);
        const int r = 40 + static_cast<int>(layout.next() % 160);
        for (int y = cy - r - 3; y <= cy + r + 3; ++y) {
            for (int x = cx - r - 3; x <= cx + r + 3; ++x) {
                const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d <= r * r) {
                    set(x, y, 2 + i % 6);
                } else if (d <= (r + 3) * (r + 3)) {
                    set(x, y, 1);
                }
            }
        }
    }
    // Areas filled with a pattern, as a map shades its regions.
    for (int i = 0; i < 10; ++i) {
        const int x0 = static_cast<int>(layout.next() % 3400);
        const int y0 = static_cast<int>(layout.next() % 2400);
        const int spacing = 4 + static_cast<int>(layout.next() % 8);
        const int c = 2 + i % 6;
        for (int yy = y0; yy < y0 + 600; ++yy) {
            for (int x = x0; x < x0 + 600; ++x) {
                if ((x + yy) % spacing < 2 || (i % 2 == 0 && (x - yy + 6000) % spacing == 0)) {
                    set(x, yy, c);
                }
            }
        }
    }
    // A line graph across it, three pixels thick.
    int y = 1500;
    for (int x = 200; x < 3800; ++x) {
        y += static_cast<int>(layout.next() % 7) - 3;
        for (int t = -1; t <= 1; ++t) {
            set(x, y + t, 1);
        }
    }
    return gould_file(gould_fields(24, width * 3, height), pixels);
}

std::string part(const std::string& scan, uint32_t cols, uint32_t rows, uint32_t as_cols)
{
    const auto field = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(scan[at]) |
                                     static_cast<unsigned char>(scan[at + 1]) << 8);
    };
    const uint32_t scan_rows = field(2);
    const uint32_t line = field(4);
    const uint32_t bits = field(6);
    const uint32_t pixel = bits / 8;
    if (scan.size() < 512 || pixel == 0 || cols == 0 || rows == 0 || as_cols == 0 || cols > line / pixel ||
        rows > scan_rows || uint64_t{cols} * rows % as_cols != 0) {
        return "";
    }
    const size_t x0 = (line / pixel - cols) / 2 * pixel;
    const size_t y0 = (scan_rows - rows) / 2;
    std::string pixels;
    pixels.reserve(size_t{cols} * rows * pixel);
    for (size_t y = y0; y < y0 + rows; ++y) {
        pixels.append(scan, 512 + y * line + x0, size_t{cols} * pixel);
    }
    GouldFields fields = gould_fields(bits, 0, 0);
    fields.line_count_32 = static_cast<uint32_t>(uint64_t{cols} * rows / as_cols);
    fields.bytes_per_line_32 = as_cols * pixel;
    return gould_file(fields, pixels);
}

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5 && argc != 6) {
        fprintf(stderr, "usage: make_scans page|photo|lines|gray|drawing|plan|text|hatch|dither|chart|halftone FILE "
                        "[COLS ROWS [AS_COLS]]\n");
        return 2;
    }
    const std::string kind = argv[1];
    std::string file = kind == "page"      ? page(false)
                             : kind == "photo"   ? photo()
                             : kind == "lines"   ? lines<4000, 3000>(false)
                             : kind == "gray"    ? page(true)
                             : kind == "drawing" ? lines<6000, 4000>(true)
                             : kind == "plan"    ? plan()
                             : kind == "text"    ? text()
                             : kind == "hatch"   ? hatch()
                             : kind == "dither"  ? dither()
                             : kind == "chart"   ? chart()
                             : kind == "halftone" ? halftone()
                                                 : "";
    if (argc >= 5 && !file.empty()) {
        const uint32_t cols = static_cast<uint32_t>(strtoul(argv[3], nullptr, 10));
        const uint32_t rows = static_cast<uint32_t>(strtoul(argv[4], nullptr, 10));
        file = part(file, cols, rows, argc == 6 ? static_cast<uint32_t>(strtoul(argv[5], nullptr, 10)) : cols);
    }
    FILE* out = file.empty() ? nullptr : fopen(argv[2], "wb");
    if (out == nullptr || fwrite(file.data(), 1, file.size(), out) != file.size() || fclose(out) != 0) {
        fprintf(stderr, "make_scans: cannot make %s\n", argv[2]);
        return 1;
    }
    return 0;
}
