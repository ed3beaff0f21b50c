// The PNG writer's own deflate coder, for rows of bytes (tavrel_deflate.cpp
// lays out what it writes): its state, one a stream, which the PNG writer
// holds and passes to every call, and how it codes each stretch of bytes.
// What it writes goes into a buffer that its caller gives each call.
#ifndef GOULD2PPM_IMAGING_TAVREL_DEFLATE_H
#define GOULD2PPM_IMAGING_TAVREL_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <memory>

// How a stretch of bytes is coded: each byte a literal in Huffman codes,
// or those with runs of the byte before (a match at distance 1).
enum TavrelDeflateMode {
    tavrel_deflate_huffman,
    tavrel_deflate_runs,
};

// The symbols of a block: as zlib's blocks at memLevel 7.
const size_t tavrel_deflate_block_symbols = 8191;
// Literal and length codes: 0-255, 256 the block's end, 257-285 lengths.
const unsigned tavrel_deflate_literal_codes = 286;

struct TavrelDeflater {
    // The block being gathered: bytes alone, in literals, until it takes a
    // run; then (wide) each symbol a byte (below 256) or 256 plus a run's
    // length, in symbols.  The frequency of each literal and length code.
    unsigned char literals[tavrel_deflate_block_symbols];
    uint16_t symbols[tavrel_deflate_block_symbols];
    bool wide = false;
    size_t count = 0;
    uint32_t frequency[tavrel_deflate_literal_codes];
    uint32_t runs = 0;
    unsigned char block_before = 0; // the byte before the block's first symbol
    bool has_last = false;          // the last byte parsed
    unsigned char last = 0;
    // Bits not yet whole bytes.
    uint64_t bits = 0;
    unsigned bit_count = 0;
};

// Where the coder puts the stream's whole bytes: a buffer of its caller's,
// given to each call, which adds its bytes after the `fill` there and
// enlarges `bytes` (of `size`) where they need more room, the bytes kept.
// The caller takes the bytes and sets fill to 0 when it likes.
struct TavrelDeflateOut {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    size_t fill = 0;
};

// A new stream; then its bytes, a stretch at a time, each in its mode;
// then the stream's last block and its last byte.  Each call adds to *out
// the bytes of the stream that it completes (some bits wait for the next).
void tavrel_deflate_begin(TavrelDeflater* d);
void tavrel_deflate(TavrelDeflater* d, TavrelDeflateOut* out, const unsigned char* bytes, size_t n,
                    TavrelDeflateMode mode);
void tavrel_deflate_finish(TavrelDeflater* d, TavrelDeflateOut* out);

// Hands the stream to another coder: the block gathered ends (not the
// last), its whole bytes go to *out, and the bits after them (fewer than
// 8, *count of them, the first in the lowest bit of *bits) are the other
// coder's to send first.  The coder is then as tavrel_deflate_begin leaves
// it, with no byte before.
void tavrel_deflate_hand_over(TavrelDeflater* d, TavrelDeflateOut* out, uint32_t* bits, unsigned* count);

#endif
