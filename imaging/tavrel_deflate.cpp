// The deflate coder of the PNG writer's rows of bytes (RGB, and 8-bit
// gray): Huffman codes alone, or with runs of the byte before (a match at
// distance 1), whichever the rows ask for.  The program writes these blocks
// itself, as RFC 1951 lays them out, because on a scan's filtered rows
// zlib's general coder spends five times the instructions on the same
// codes; packed rows, whose matches lie a row apart, still go through zlib.
//
// Input is parsed into symbols as it comes: a literal byte, or a run of 3
// to 258 copies of the byte before it.  Every block_symbols symbols make a
// block, as zlib's blocks of 8191 codes at memLevel 7, and each block is
// written in the least of its three forms:
//
//   bits  what (each field least significant bit first)
//   1     BFINAL: 1 on the stream's last block
//   2     BTYPE: 0 stored, 1 fixed codes, 2 codes of its own
//   stored: to the next byte, LEN (16), NLEN (16, ~LEN), LEN bytes as they
//           are; a block of more than 65535 bytes is several such blocks
//   fixed:  the symbols in the codes that RFC 1951 fixes, then 256
//   own:    HLIT (5, literal/length codes less 257), HDIST (5, distance
//           codes less 1), HCLEN (4, code-length codes less 4); 3 bits for
//           each code-length code's length, in the order 16 17 18 0 8 7 9
//           6 10 5 11 4 12 3 13 2 14 1 15; the HLIT + HDIST code lengths,
//           in those codes, 16 repeating the length before 3-6 times (2
//           bits more), 17 a length of 0 3-10 times (3 bits), 18 11-138
//           times (7 bits); then the symbols, then 256
//
// A run is its length's code (257-285, with 0-5 bits more) and distance
// code 0 (distance 1).  Huffman codes are sent from their first bit, so
// they are kept bit-reversed.  Code lengths are at most 15 (7 for the
// code-length codes), made so by moving the longest codes up as JPEG's
// coders do (its Annex K.3), which keeps the code complete.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/tavrel_layer.h"

namespace {

const size_t block_symbols = 8191;
const unsigned literal_codes = 286; // 0-255, 256 the block's end, 257-285 lengths
const unsigned end_of_block = 256;
const unsigned min_run = 3;
const unsigned max_run = 258;

// A run's length code (257 + index), the first length of each code and the
// bits that follow it.
constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct LengthCodes {
    uint8_t index[max_run + 1]; // of length_base, for each run's length
    constexpr LengthCodes() : index()
    {
        unsigned code = 0;
        for (unsigned length = min_run; length <= max_run; ++length) {
            while (code + 1 < 29 && length_base[code + 1] <= length) {
                ++code;
            }
            index[length] = static_cast<uint8_t>(code);
        }
    }
};
constexpr LengthCodes length_codes;

struct Deflater {
    // The block being gathered: a symbol is a byte (below 256) or 256 plus
    // a run's length.
    uint16_t symbols[block_symbols];
    size_t count = 0;
    uint32_t frequency[literal_codes];
    uint32_t runs = 0;
    unsigned char block_before = 0; // the byte before the block's first symbol
    bool has_last = false;          // the last byte parsed
    unsigned char last = 0;
    // Bits not yet whole bytes, and whole bytes not yet given out.
    uint64_t bits = 0;
    unsigned bit_count = 0;
    unsigned char out[64 * 1024];
    size_t out_fill = 0;
};
Deflater deflater;

// Bits on their way out, least significant first, whole 32 bits at a time
// to `to`: held in locals where many are written, since the stores of the
// bytes could otherwise touch them.
struct BitWriter {
    uint64_t bits;
    unsigned count;
    unsigned char* to;
};

inline BitWriter bit_writer()
{
    return BitWriter{deflater.bits, deflater.bit_count, deflater.out + deflater.out_fill};
}

inline void keep(const BitWriter& w)
{
    deflater.bits = w.bits;
    deflater.bit_count = w.count;
    deflater.out_fill = static_cast<size_t>(w.to - deflater.out);
}

// value's n bits, n + the bits held at most 64.
inline void put(BitWriter& w, uint32_t value, unsigned n)
{
    w.bits |= uint64_t{value} << w.count;
    w.count += n;
    if (w.count >= 32) {
        w.to[0] = static_cast<unsigned char>(w.bits);
        w.to[1] = static_cast<unsigned char>(w.bits >> 8);
        w.to[2] = static_cast<unsigned char>(w.bits >> 16);
        w.to[3] = static_cast<unsigned char>(w.bits >> 24);
        w.to += 4;
        w.bits >>= 32;
        w.count -= 32;
    }
}

void give_out(FILE* out)
{
    tavrel_png_stream_bytes(out, deflater.out, deflater.out_fill);
    deflater.out_fill = 0;
}

// A few bits, for the blocks' headers.
void put_bits(uint32_t value, unsigned n)
{
    BitWriter w = bit_writer();
    put(w, value, n);
    keep(w);
}

// The bits so far as whole bytes, the last padded with zero bits.
void align_to_byte()
{
    while (deflater.bit_count > 0) {
        deflater.out[deflater.out_fill++] = static_cast<unsigned char>(deflater.bits);
        deflater.bits >>= 8;
        deflater.bit_count = deflater.bit_count > 8 ? deflater.bit_count - 8 : 0;
    }
    deflater.bits = 0;
}

// Code lengths of at most `limit` bits for the n symbols of `frequency`,
// the fewest bits in all (Huffman's), then the longest moved up; a symbol
// of frequency 0 takes none.  At least two symbols must have a frequency.
void code_lengths(const uint32_t* frequency, unsigned n, unsigned limit, uint8_t* lengths)
{
    // Leaves by frequency, the lower symbol first among equals, then the
    // tree in two queues: leaves, and the nodes made, which come in order.
    uint32_t order[literal_codes];
    unsigned leaves = 0;
    for (unsigned s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (frequency[s] != 0) {
            order[leaves++] = s;
        }
    }
    if (leaves < 2) {
        return; // the callers see that it never comes to this
    }
    std::sort(order, order + leaves, [&](uint32_t a, uint32_t b) {
        return frequency[a] != frequency[b] ? frequency[a] < frequency[b] : a < b;
    });
    uint64_t weight[2 * literal_codes];
    unsigned parent[2 * literal_codes];
    for (unsigned i = 0; i < leaves; ++i) {
        weight[i] = frequency[order[i]];
    }
    unsigned next_leaf = 0;
    unsigned next_node = leaves;
    unsigned nodes = leaves;
    const auto take = [&]() {
        if (next_leaf < leaves && (next_node == nodes || weight[next_leaf] <= weight[next_node])) {
            return next_leaf++;
        }
        return next_node++;
    };
    while (nodes < 2 * leaves - 1) {
        const unsigned a = take();
        const unsigned b = take();
        weight[nodes] = weight[a] + weight[b];
        parent[a] = nodes;
        parent[b] = nodes;
        ++nodes;
    }
    // Depths from the root down (a node's parent comes after it).
    unsigned depth[2 * literal_codes];
    depth[nodes - 1] = 0;
    unsigned count[2 * literal_codes + 1] = {};
    unsigned longest = 0;
    for (unsigned i = nodes - 1; i-- > 0;) {
        depth[i] = depth[parent[i]] + 1;
        if (i < leaves) {
            ++count[depth[i]];
            longest = std::max(longest, depth[i]);
        }
    }
    // Two codes of the longest length become one a bit shorter, and a
    // shorter code becomes two a bit longer than it was: the same sum of
    // 2^-length, so the code stays complete.
    for (unsigned length = longest; length > limit; --length) {
        while (count[length] > 0) {
            unsigned shorter = length - 2;
            while (count[shorter] == 0) {
                --shorter;
            }
            count[length] -= 2;
            count[length - 1] += 1;
            count[shorter + 1] += 2;
            count[shorter] -= 1;
        }
    }
    // The longest lengths to the rarest symbols.
    unsigned at = 0;
    for (unsigned length = std::min(longest, limit); length > 0; --length) {
        for (unsigned k = 0; k < count[length]; ++k) {
            lengths[order[at++]] = static_cast<uint8_t>(length);
        }
    }
}

// The canonical codes of the lengths, each bit-reversed to be sent from
// its first bit.
void canonical_codes(const uint8_t* lengths, unsigned n, uint16_t* codes)
{
    unsigned count[16] = {};
    for (unsigned s = 0; s < n; ++s) {
        ++count[lengths[s]];
    }
    count[0] = 0;
    unsigned next[16] = {};
    unsigned code = 0;
    for (unsigned length = 1; length < 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    for (unsigned s = 0; s < n; ++s) {
        const unsigned length = lengths[s];
        const unsigned value = length != 0 ? next[length]++ : 0;
        const unsigned reversed =
            (unsigned{tavrel_reversed_bits.of[value & 0xFF]} << 8 | tavrel_reversed_bits.of[value >> 8 & 0xFF]) >>
            (16 - length);
        codes[s] = static_cast<uint16_t>(length != 0 ? reversed : 0);
    }
}

uint8_t fixed_length(unsigned symbol)
{
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}

// The code lengths of a block's own codes, as code-length symbols (a
// symbol, then its repeat count less its least in the high byte).
size_t length_symbols(const uint8_t* lengths, size_t n, uint16_t* to)
{
    size_t k = 0;
    for (size_t i = 0; i < n;) {
        const uint8_t value = lengths[i];
        size_t run = 1;
        while (i + run < n && lengths[i + run] == value) {
            ++run;
        }
        i += run;
        if (value == 0) {
            while (run >= 11) {
                const size_t take = std::min<size_t>(run, 138);
                to[k++] = static_cast<uint16_t>(18 | (take - 11) << 8);
                run -= take;
            }
            if (run >= 3) {
                to[k++] = static_cast<uint16_t>(17 | (run - 3) << 8);
                run = 0;
            }
        } else {
            to[k++] = value;
            --run;
            while (run >= 3) {
                const size_t take = std::min<size_t>(run, 6);
                to[k++] = static_cast<uint16_t>(16 | (take - 3) << 8);
                run -= take;
            }
        }
        while (run-- > 0) {
            to[k++] = value;
        }
    }
    return k;
}

const uint8_t repeat_bits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// The block's bytes, as they were before their runs were parsed, in
// stored blocks of at most 65535 bytes.
void put_stored(FILE* out, uint64_t total, bool final)
{
    unsigned char bytes[4096];
    size_t fill = 0;
    unsigned char before = deflater.block_before; // a run's byte
    size_t symbol = 0;
    size_t left_in_symbol = 0;
    while (total > 0) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(total, 65535));
        total -= length;
        put_bits(final && total == 0 ? 1u : 0u, 3); // BTYPE 0
        align_to_byte();
        unsigned char* const to = deflater.out + deflater.out_fill;
        to[0] = static_cast<unsigned char>(length);
        to[1] = static_cast<unsigned char>(length >> 8);
        to[2] = static_cast<unsigned char>(~length);
        to[3] = static_cast<unsigned char>(~length >> 8);
        deflater.out_fill += 4;
        give_out(out);
        if (deflater.runs == 0) { // bytes alone: each symbol is its byte
            for (size_t done = 0; done < length; done += fill) {
                fill = std::min(length - done, sizeof bytes);
                for (size_t k = 0; k < fill; ++k) {
                    bytes[k] = static_cast<unsigned char>(deflater.symbols[symbol + k]);
                }
                symbol += fill;
                tavrel_png_stream_bytes(out, bytes, fill);
            }
            fill = 0;
            continue;
        }
        for (size_t done = 0; done < length; ++done) {
            if (left_in_symbol == 0) {
                const unsigned s = deflater.symbols[symbol++];
                if (s < 256) {
                    before = static_cast<unsigned char>(s);
                    left_in_symbol = 1;
                } else {
                    left_in_symbol = s - 256;
                }
            }
            bytes[fill++] = before;
            --left_in_symbol;
            if (fill == sizeof bytes) {
                tavrel_png_stream_bytes(out, bytes, fill);
                fill = 0;
            }
        }
        tavrel_png_stream_bytes(out, bytes, fill);
        fill = 0;
    }
}

// The block's symbols in the codes given (bit-reversed, with their
// lengths), a run's distance, code 0, in distance_bits zero bits.
void put_symbols(const uint16_t* codes, const uint8_t* lengths, unsigned distance_bits)
{
    uint32_t code_of[literal_codes];
    for (unsigned s = 0; s < literal_codes; ++s) {
        code_of[s] = codes[s] | uint32_t{lengths[s]} << 16;
    }
    BitWriter w = bit_writer();
    const uint16_t* const symbols = deflater.symbols;
    const size_t n = deflater.count;
    if (deflater.runs == 0) {
        // Bytes alone: two codes at a time, at most 30 bits.
        size_t i = 0;
        for (; i + 2 <= n; i += 2) {
            const uint32_t a = code_of[symbols[i]];
            const uint32_t b = code_of[symbols[i + 1]];
            put(w, (a & 0xFFFF) | (b & 0xFFFF) << (a >> 16), (a >> 16) + (b >> 16));
        }
        if (i < n) {
            const uint32_t a = code_of[symbols[i]];
            put(w, a & 0xFFFF, a >> 16);
        }
    } else {
        for (size_t i = 0; i < n; ++i) {
            const unsigned s = symbols[i];
            if (s < 256) {
                const uint32_t a = code_of[s];
                put(w, a & 0xFFFF, a >> 16);
            } else {
                const unsigned length = s - 256;
                const unsigned index = length_codes.index[length];
                const uint32_t a = code_of[257 + index];
                // The length's code, its extra bits and the distance's
                // code: at most 15 + 5 + 5 bits.
                const unsigned extra = length_extra[index];
                put(w, (a & 0xFFFF) | (length - length_base[index]) << (a >> 16), (a >> 16) + extra + distance_bits);
            }
        }
    }
    const uint32_t end = code_of[end_of_block];
    put(w, end & 0xFFFF, end >> 16);
    keep(w);
}

// Writes the gathered block in the least of its forms, then starts the next.
void put_block(FILE* out, bool final)
{
    if (deflater.out_fill > sizeof deflater.out / 2) {
        give_out(out);
    }
    uint32_t* const frequency = deflater.frequency;
    frequency[end_of_block] = 1;
    // A code needs two symbols: a block of none but its end takes a byte 0.
    bool other = false;
    for (unsigned s = 0; s < literal_codes && !other; ++s) {
        other = s != end_of_block && frequency[s] != 0;
    }
    uint32_t literal_frequency[literal_codes];
    memcpy(literal_frequency, frequency, sizeof literal_frequency);
    if (!other) {
        literal_frequency[0] = 1;
    }
    uint8_t lengths[literal_codes + 30];
    code_lengths(literal_frequency, literal_codes, 15, lengths);
    unsigned literals = literal_codes;
    while (literals > 257 && lengths[literals - 1] == 0) {
        --literals;
    }
    // Distance codes 0 (distance 1) and 1, a bit each: a complete code.
    uint8_t* const distance_lengths = lengths + literals;
    distance_lengths[0] = 1;
    distance_lengths[1] = 1;
    const unsigned distances = 2;

    uint16_t sequence[literal_codes + 30];
    const size_t sequence_length = length_symbols(lengths, literals + distances, sequence);
    uint32_t length_frequency[19] = {};
    for (size_t i = 0; i < sequence_length; ++i) {
        ++length_frequency[sequence[i] & 0xFF];
    }
    // A code-length code of one symbol would be incomplete: a second.
    unsigned used = 0;
    for (const uint32_t f : length_frequency) {
        used += f != 0 ? 1 : 0;
    }
    if (used < 2) {
        ++length_frequency[length_frequency[0] == 0 ? 0 : 1];
    }
    uint8_t length_lengths[19];
    code_lengths(length_frequency, 19, 7, length_lengths);
    unsigned order_count = 19;
    while (order_count > 4 && length_lengths[code_length_order[order_count - 1]] == 0) {
        --order_count;
    }

    // Each form's bits.
    uint64_t extra = 0;
    for (unsigned code = 0; code < 29; ++code) {
        extra += uint64_t{frequency[257 + code]} * length_extra[code];
    }
    // Own codes: the header, the code lengths, the symbols, a bit a
    // distance.
    uint64_t own = 3 + 14 + 3 * uint64_t{order_count} + extra + uint64_t{deflater.runs} * 1;
    for (unsigned s = 0; s < literals; ++s) {
        own += uint64_t{frequency[s]} * lengths[s];
    }
    for (unsigned c = 0; c < 19; ++c) {
        own += uint64_t{length_frequency[c]} * (length_lengths[c] + repeat_bits[c]);
    }
    uint64_t fixed = 3 + extra + uint64_t{deflater.runs} * 5;
    for (unsigned s = 0; s < literal_codes; ++s) {
        fixed += uint64_t{frequency[s]} * fixed_length(s);
    }
    uint64_t raw = deflater.count;
    for (size_t i = 0; deflater.runs != 0 && i < deflater.count; ++i) {
        raw += deflater.symbols[i] < 256 ? 0 : deflater.symbols[i] - 257u;
    }
    const uint64_t stored = (raw + 65534) / 65535 * 40 + 8 * raw + 7;

    if (stored < own && stored < fixed && raw != 0) {
        put_stored(out, raw, final);
    } else {
        // The fixed codes are the canonical codes of 288 lengths.
        uint8_t fixed_lengths[288];
        uint16_t codes[288] = {};
        const uint8_t* use = lengths;
        if (fixed < own) {
            for (unsigned s = 0; s < 288; ++s) {
                fixed_lengths[s] = fixed_length(s);
            }
            use = fixed_lengths;
            canonical_codes(fixed_lengths, 288, codes);
            put_bits(final ? 3u : 2u, 3); // BTYPE 1
        } else {
            canonical_codes(lengths, literals, codes);
            uint16_t length_codes_of[19];
            canonical_codes(length_lengths, 19, length_codes_of);
            put_bits(final ? 5u : 4u, 3); // BTYPE 2
            put_bits(literals - 257, 5);
            put_bits(distances - 1, 5);
            put_bits(order_count - 4, 4);
            for (unsigned i = 0; i < order_count; ++i) {
                put_bits(length_lengths[code_length_order[i]], 3);
            }
            for (size_t i = 0; i < sequence_length; ++i) {
                const unsigned c = sequence[i] & 0xFF;
                put_bits(length_codes_of[c], length_lengths[c]);
                if (repeat_bits[c] != 0) {
                    put_bits(sequence[i] >> 8, repeat_bits[c]);
                }
            }
        }
        put_symbols(codes, use, use == lengths ? 1 : 5);
    }
    deflater.count = 0;
    deflater.runs = 0;
    memset(deflater.frequency, 0, sizeof deflater.frequency);
    deflater.block_before = deflater.last;
}

} // namespace

void tavrel_deflate_begin()
{
    deflater.count = 0;
    deflater.runs = 0;
    memset(deflater.frequency, 0, sizeof deflater.frequency);
    deflater.has_last = false;
    deflater.bits = 0;
    deflater.bit_count = 0;
    deflater.out_fill = 0;
}

void tavrel_deflate(FILE* out, const unsigned char* bytes, size_t n, bool runs)
{
    size_t i = 0;
    while (i < n) {
        if (deflater.count == block_symbols) {
            put_block(out, false);
        }
        // As many symbols as the block has room for, from here.
        const size_t room = block_symbols - deflater.count;
        uint16_t* const to = deflater.symbols + deflater.count;
        size_t k = 0;
        if (!runs) {
            const size_t take = std::min(room, n - i);
            for (; k < take; ++k) {
                const unsigned char b = bytes[i + k];
                to[k] = b;
                ++deflater.frequency[b];
            }
            i += take;
            deflater.last = bytes[i - 1];
            deflater.has_last = true;
        } else {
            while (k < room && i < n) {
                const unsigned char b = bytes[i];
                if (deflater.has_last && b == deflater.last) {
                    size_t run = 1;
                    const size_t most = std::min<size_t>(max_run, n - i);
                    while (run < most && bytes[i + run] == b) {
                        ++run;
                    }
                    if (run >= min_run) {
                        to[k++] = static_cast<uint16_t>(256 + run);
                        ++deflater.frequency[257 + length_codes.index[run]];
                        ++deflater.runs;
                        i += run;
                        continue;
                    }
                }
                to[k++] = b;
                ++deflater.frequency[b];
                deflater.last = b;
                deflater.has_last = true;
                ++i;
            }
        }
        deflater.count += k;
    }
}

void tavrel_deflate_finish(FILE* out)
{
    put_block(out, true);
    align_to_byte();
    give_out(out);
}
