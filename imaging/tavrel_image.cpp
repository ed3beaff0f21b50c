// The writer of the image, chosen once: the format that tav_init was given
// decides, in one switch for each operation, whether the PPM writer
// (tavrel_ppm.cpp) or the PNG writer (tavrel_png.cpp) takes it.  What every
// image takes, whatever its format, is here: the declarations for its
// header, the checks of its header, the digest of its pixels for --verify,
// and the rooms for rows that leave as bytes.  Every row leaves here: as
// Pixels (tav_write_ppm_row), or as bytes in a room that the writer chooses
// (tav_row_space, tav_row_written).
#include <cstring>

#include "imaging/tavrel_layer.h"

namespace {

// PPM's maxval: from 1 to 65535.
void check_maxval(uint32_t maxval)
{
    if (maxval == 0 || maxval > 65535) {
        tav_errorf(0, "PPM maxval %lu is outside 1 to 65535", static_cast<unsigned long>(maxval));
    }
}

} // namespace

void tav_write_ppm_header(FILE* out, uint32_t cols, uint32_t rows, uint32_t maxval, int force_plain)
{
    TavrelContext& now = tavrel_now();
    const TavSettings& settings = tavrel_run.settings;
    // A declaration of gray rows, or of colors, holds for this image alone.
    const bool gray = now.gray;
    now.gray = false;
    const unsigned color_count = now.color_count;
    now.color_count = 0;
    check_maxval(maxval);
    now.image_cols = cols;
    now.image_rows = rows;
    now.written = TavDigest();
    // 32 by 32 bits: the product cannot overflow.
    const uint64_t pixels = uint64_t{cols} * rows;
    if (settings.max_pixels != 0 && pixels > settings.max_pixels) {
        tav_fail(tav_reason_too_large, 0, "image of %lu x %lu pixels is over the limit of %llu pixels",
                 static_cast<unsigned long>(cols), static_cast<unsigned long>(rows),
                 static_cast<unsigned long long>(settings.max_pixels));
    }
    switch (settings.format) {
    case tav_format_ppm:
        tavrel_ppm_header(out, cols, rows, maxval, force_plain != 0 || settings.plain);
        break;
    case tav_format_png:
        tavrel_png_header(now.png, out, cols, rows, maxval, gray,
                          gray && now.gray_levels_known ? now.gray_levels : nullptr, now.colors,
                          gray ? 0 : color_count);
        break;
    }
}

void tav_write_ppm_row(FILE* out, const Pixel* row, uint32_t cols, uint32_t maxval, int force_plain)
{
    TavrelContext& now = tavrel_now();
    const TavSettings& settings = tavrel_run.settings;
    check_maxval(maxval);
    if (settings.verify) {
        tav_digest_pixels(&now.written, row, cols);
    }
    switch (settings.format) {
    case tav_format_ppm:
        tavrel_ppm_row(out, row, cols, maxval, force_plain != 0 || settings.plain);
        break;
    case tav_format_png:
        tavrel_png_row(now.png, out, row, cols);
        break;
    }
}

unsigned char* tav_row_space(FILE* out, TavRowForm form, uint32_t cols, uint32_t* rows)
{
    TavrelContext& now = tavrel_now();
    unsigned char* room = nullptr;
    if (cols != 0) {
        switch (tavrel_run.settings.format) {
        case tav_format_ppm:
            room = tavrel_ppm_row_room(&now.rows, out, form, cols, rows, tavrel_run.settings.plain);
            break;
        case tav_format_png:
            room = tavrel_png_row_room(now.png, &now.rows, out, form, cols, rows);
            break;
        }
    }
    now.rows.given = room;
    now.rows.form = form;
    now.rows.pixels = room != nullptr ? size_t{cols} * *rows : 0;
    return room;
}

namespace {

// Rows of bytes written, into the digest that --verify holds the image to.
void digest_rows(TavrelContext& now, TavRowForm form, const unsigned char* bytes, size_t pixels)
{
    if (!tavrel_run.settings.verify) {
        return;
    }
    if (form == tav_row_rgb) {
        tavrel_digest_add(&now.written, bytes, pixels * 3);
    } else {
        tavrel_digest_gray(&now.written, bytes, pixels);
    }
}

} // namespace

void tav_row_written(FILE* out)
{
    TavrelContext& now = tavrel_now();
    const TavrelRowSpace& space = now.rows;
    if (space.given != nullptr) {
        digest_rows(now, space.form, space.given, space.pixels);
    }
    switch (tavrel_run.settings.format) {
    case tav_format_ppm:
        tavrel_ppm_rows_written(space, out);
        break;
    case tav_format_png:
        tavrel_png_rows_written(now.png, space, out);
        break;
    }
}

bool tav_write_rows(FILE* out, TavRowForm form, const unsigned char* bytes, uint32_t cols, uint32_t rows)
{
    TavrelContext& now = tavrel_now();
    if (tavrel_run.settings.format != tav_format_png || !tavrel_png_rows_from(now.png, out, form, bytes, cols, rows)) {
        return false;
    }
    digest_rows(now, form, bytes, size_t{cols} * rows);
    return true;
}

unsigned tav_colors_worth(uint32_t cols, uint32_t rows)
{
    return tavrel_png_palette_most(cols, rows);
}

bool tav_wants_gray_levels()
{
    switch (tavrel_run.settings.format) {
    case tav_format_ppm:
        return false; // the same bytes whatever they are
    case tav_format_png:
        return true;  // fewer bits a pixel, or a palette
    }
    return false;
}

void tav_declare_gray(const unsigned char* levels)
{
    TavrelContext& now = tavrel_now();
    now.gray = true;
    now.gray_levels_known = levels != nullptr;
    if (levels != nullptr) {
        memcpy(now.gray_levels, levels, sizeof now.gray_levels);
    }
}

void tav_declare_colors(const uint32_t* colors, unsigned count)
{
    TavrelContext& now = tavrel_now();
    now.color_count = count <= 256 ? count : 0;
    memcpy(now.colors, colors, sizeof(uint32_t) * now.color_count);
}

namespace {

const unsigned color_slots = sizeof TavColorTable::slot / sizeof TavColorTable::slot[0];

// Where a color stands in the table, or the empty slot where it would.
unsigned color_at(const TavColorTable* table, uint32_t color)
{
    unsigned at = (color * 0x9E3779B1u) >> 22;
    while (table->slot[at] != tav_no_color && table->slot[at] != color) {
        at = (at + 1) % color_slots;
    }
    return at;
}

} // namespace

void tav_colors_clear(TavColorTable* table)
{
    for (uint32_t& slot : table->slot) {
        slot = tav_no_color;
    }
    table->count = 0;
}

void tav_colors_forget(TavColorTable* table)
{
    // The last added first: the slots that a color was found past, each
    // of a color added before it, are still taken when its own is found.
    while (table->count != 0) {
        table->slot[color_at(table, table->added[--table->count])] = tav_no_color;
    }
}

int tav_colors_add(TavColorTable* table, uint32_t color)
{
    const unsigned at = color_at(table, color);
    if (table->slot[at] == tav_no_color) {
        if (table->count == 256) {
            return -1;
        }
        table->slot[at] = color;
        table->added[table->count] = color;
        table->index[at] = static_cast<unsigned char>(table->count++);
    }
    return table->index[at];
}

int tav_colors_find(const TavColorTable* table, uint32_t color)
{
    const unsigned at = color_at(table, color);
    return table->slot[at] == color ? table->index[at] : -1;
}
