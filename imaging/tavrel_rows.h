// The rows that leave as bytes (tav_row_space, tav_row_written): the room
// that each writer gives them, and how many rows go at once.
#ifndef GOULD2PPM_IMAGING_TAVREL_ROWS_H
#define GOULD2PPM_IMAGING_TAVREL_ROWS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/tavrel.h"

// How the rows in the room of tav_row_space leave, once written: each
// writer's rooms.
enum TavrelRoom {
    room_ppm,            // in the output buffer, as raw PPM
    room_ppm_gray,       // staged gray samples, for raw PPM's three of each
    room_png_gray,       // where the PNG filters an 8-bit gray row from
    room_png_staged,     // staged, for the PNG to pack (and check) each row
    room_png_rgb,        // where the PNG filters an RGB row from
    room_png_rgb_staged, // staged RGB rows, for the PNG to take at once
};

// The room that tav_row_space last gave.
struct TavrelRowSpace {
    TavrelRoom room = room_ppm;
    size_t bytes = 0;  // room_ppm's and room_ppm_gray's: the bytes, or samples
    uint32_t cols = 0; // the PNG's
    uint32_t rows = 0;
    std::vector<unsigned char> stage;
    // The room given, its form and its pixels, for the digest of --verify.
    const unsigned char* given = nullptr;
    TavRowForm form = tav_row_rgb;
    size_t pixels = 0;
};

// Rows narrower than tavrel_narrow_cols go tavrel_narrow_bytes at a time,
// so that a tall image of few columns does not pay two calls a row.
const uint32_t tavrel_narrow_cols = 64;
const size_t tavrel_narrow_bytes = 4096;

// How many of `rows` rows of cols pixels, pixel_bytes each, go at once: a
// row at a time, but narrow rows tavrel_narrow_bytes at a time.
inline uint32_t tavrel_rows_at_once(uint32_t cols, size_t pixel_bytes, uint32_t rows)
{
    if (cols >= tavrel_narrow_cols) {
        return 1;
    }
    const size_t fit = tavrel_narrow_bytes / (size_t{cols} * pixel_bytes);
    return rows < fit ? rows : static_cast<uint32_t>(fit);
}

// The stage, of at least `bytes`, where rows are put to be taken at once.
inline unsigned char* tavrel_staged(TavrelRowSpace* space, TavrelRoom room, uint32_t rows, size_t bytes)
{
    space->room = room;
    space->rows = rows;
    space->stage.resize(std::max(tavrel_narrow_bytes, bytes));
    return space->stage.data();
}

#endif
