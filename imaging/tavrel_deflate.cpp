// The deflate coder of the PNG writer's rows of bytes (RGB, and 8-bit
// gray): Huffman codes alone, or with runs of the byte before (a match at
// distance 1), whichever the rows ask for.  The program writes these blocks
// itself, as RFC 1951 lays them out, because on a scan's filtered rows
// zlib's general coder spends five times the instructions on the same
// codes; packed rows, whose matches lie a row apart, still go through zlib.
//
// Input is parsed into symbols as it comes: a literal byte, or a run of 3
// to 258 copies of the byte before it.  A block of bytes alone (no run)
// is kept as its bytes, and one that lies whole in a call's bytes is
// counted and coded where it lies.  Every block_symbols symbols make a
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

#include "imaging/simd.h"
#include "imaging/tavrel_deflate.h"
#include "imaging/tavrel_layer.h"

namespace {

const size_t block_symbols = tavrel_deflate_block_symbols;
const unsigned literal_codes = tavrel_deflate_literal_codes;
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


// Bits on their way out, least significant first, whole 32 bits at a time
// to `to`: held in locals where many are written, since the stores of the
// bytes could otherwise touch them.
struct BitWriter {
    uint64_t bits;
    unsigned count;
    unsigned char* to;
};

typedef TavrelDeflateOut Out;

// Room for n more bytes after the caller's, where the bits go.
unsigned char* room(Out* out, size_t n)
{
    if (out->size - out->fill < n) {
        const size_t size = std::max(out->fill + n, 2 * out->size);
        unsigned char* const grown = new unsigned char[size]; // not cleared: only what is written is read
        if (out->fill != 0) {
            memcpy(grown, out->bytes.get(), out->fill);
        }
        out->bytes.reset(grown);
        out->size = size;
    }
    return out->bytes.get() + out->fill;
}

// Within room that was made.
inline BitWriter bit_writer(const TavrelDeflater* d, Out* out)
{
    return BitWriter{d->bits, d->bit_count, out->bytes.get() + out->fill};
}

inline void keep(TavrelDeflater* d, Out* out, const BitWriter& w)
{
    d->bits = w.bits;
    d->bit_count = w.count;
    out->fill = static_cast<size_t>(w.to - out->bytes.get());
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

// A few bits, for the blocks' headers, within room that was made.
void put_bits(TavrelDeflater* d, Out* out, uint32_t value, unsigned n)
{
    BitWriter w = bit_writer(d, out);
    put(w, value, n);
    keep(d, out, w);
}

// The bits so far as whole bytes, the last padded with zero bits.
void align_to_byte(TavrelDeflater* d, Out* out)
{
    unsigned char* const to = room(out, 8);
    for (size_t k = 0; d->bit_count > 0; ++k) {
        to[k] = static_cast<unsigned char>(d->bits);
        ++out->fill;
        d->bits >>= 8;
        d->bit_count = d->bit_count > 8 ? d->bit_count - 8 : 0;
    }
    d->bits = 0;
}

// Whether the eight lengths, or the four frequencies, at p are all 0: a
// block's codes skip the symbols that it does not hold, many at once in a
// small block.
inline bool none_of_eight(const uint8_t* p)
{
    uint64_t word;
    memcpy(&word, p, 8);
    return word == 0;
}

inline bool none_of_four(const uint32_t* p)
{
    uint64_t words[2];
    memcpy(words, p, 16);
    return (words[0] | words[1]) == 0;
}

// Code lengths of at most `limit` bits for the n symbols of `frequency`,
// the fewest bits in all (Huffman's), then the longest moved up; a symbol
// of frequency 0 takes none.  At least two symbols must have a frequency.
void code_lengths(const uint32_t* frequency, unsigned n, unsigned limit, uint8_t* lengths)
{
    // Leaves by frequency, the lower symbol first among equals, then the
    // tree in two queues: leaves, and the nodes made, which come in order.
    // (Each leaf sorts as its frequency above its symbol, one number.)
    uint64_t by_frequency[literal_codes];
    unsigned leaves = 0;
    memset(lengths, 0, n);
    const auto leaf = [&](unsigned s) {
        if (frequency[s] != 0) {
            by_frequency[leaves++] = uint64_t{frequency[s]} << 16 | s;
        }
    };
    unsigned s = 0;
    for (; s + 4 <= n; s += 4) {
        if (!none_of_four(frequency + s)) {
            leaf(s);
            leaf(s + 1);
            leaf(s + 2);
            leaf(s + 3);
        }
    }
    for (; s < n; ++s) {
        leaf(s);
    }
    if (leaves < 2) {
        return; // the callers see that it never comes to this
    }
    std::sort(by_frequency, by_frequency + leaves);
    uint32_t order[literal_codes];
    for (unsigned i = 0; i < leaves; ++i) {
        order[i] = static_cast<uint32_t>(by_frequency[i] & 0xFFFF);
    }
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
    // A leaf lies less deep than there are leaves.
    unsigned count[2 * literal_codes + 1];
    std::fill(count, count + leaves + 1, 0u);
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
    unsigned s = 0;
    for (; s + 8 <= n; s += 8) {
        if (!none_of_eight(lengths + s)) {
            for (unsigned k = s; k < s + 8; ++k) {
                ++count[lengths[k]];
            }
        }
    }
    for (; s < n; ++s) {
        ++count[lengths[s]];
    }
    count[0] = 0;
    unsigned next[16] = {};
    unsigned code = 0;
    for (unsigned length = 1; length < 16; ++length) {
        code = (code + count[length - 1]) << 1;
        next[length] = code;
    }
    const auto code_of = [&](unsigned at) {
        const unsigned length = lengths[at];
        const unsigned value = length != 0 ? next[length]++ : 0;
        const unsigned reversed =
            (unsigned{tavrel_reversed_bits.of[value & 0xFF]} << 8 | tavrel_reversed_bits.of[value >> 8 & 0xFF]) >>
            (16 - length);
        codes[at] = static_cast<uint16_t>(length != 0 ? reversed : 0);
    };
    for (s = 0; s + 8 <= n; s += 8) {
        if (none_of_eight(lengths + s)) {
            memset(codes + s, 0, 8 * sizeof *codes);
        } else {
            for (unsigned k = s; k < s + 8; ++k) {
                code_of(k);
            }
        }
    }
    for (; s < n; ++s) {
        code_of(s);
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
        while (value == 0 && i + run + 8 <= n && none_of_eight(lengths + i + run)) {
            run += 8; // a run of lengths 0, eight at a time
        }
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
void put_stored(TavrelDeflater* d, Out* out, const unsigned char* literals, uint64_t total, bool final)
{
    unsigned char before = d->block_before; // a run's byte
    size_t symbol = 0;
    size_t left_in_symbol = 0;
    while (total > 0) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(total, 65535));
        total -= length;
        room(out, 8);
        put_bits(d, out, final && total == 0 ? 1u : 0u, 3); // BTYPE 0
        align_to_byte(d, out);
        unsigned char* const to = room(out, 4 + length);
        to[0] = static_cast<unsigned char>(length);
        to[1] = static_cast<unsigned char>(length >> 8);
        to[2] = static_cast<unsigned char>(~length);
        to[3] = static_cast<unsigned char>(~length >> 8);
        unsigned char* const bytes = to + 4;
        out->fill += 4 + length;
        if (literals != nullptr) { // bytes alone, as they are
            memcpy(bytes, literals + symbol, length);
            symbol += length;
            continue;
        }
        for (size_t done = 0; done < length; ++done) {
            if (left_in_symbol == 0) {
                const unsigned s = d->symbols[symbol++];
                if (s < 256) {
                    before = static_cast<unsigned char>(s);
                    left_in_symbol = 1;
                } else {
                    left_in_symbol = s - 256;
                }
            }
            bytes[done] = before;
            --left_in_symbol;
        }
    }
}

// Eight bytes of bits at `to`, the first bit sent the lowest: a store of
// the word where the processor is little-endian.
inline void store_bits(unsigned char* to, uint64_t bits)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(to, &bits, 8);
#else
    for (int k = 0; k < 8; ++k) {
        to[k] = static_cast<unsigned char>(bits >> (8 * k));
    }
#endif
}

// The whole bytes of the bits held (64 at most) stored at *to, which moves
// past them; fewer than 8 bits are held then.
inline void store_whole_bytes(unsigned char** to, uint64_t* bits, unsigned* count)
{
    store_bits(*to, *bits);
    *to += *count >> 3;
    *bits >>= *count & 56;
    *count &= 7;
}

// n bytes, each its literal's code, `group` codes to a step: at most
// 57 bits, which with the 7 or fewer bits held fill at most the 64-bit
// word; then its whole bytes are stored at once, and the rest held.  The
// lengths are words, so that a count takes its length straight from the
// table.
template <unsigned group>
inline __attribute__((always_inline)) void literal_groups(BitWriter& w, const unsigned char* bytes, size_t n,
                                                          const uint64_t* code, const uint64_t* length)
{
    uint64_t bits = w.bits;
    uint32_t count = w.count;
    unsigned char* to = w.to;
    for (size_t groups = n / group; groups != 0; --groups) {
        for (unsigned k = 0; k < group; ++k) {
            bits |= code[bytes[k]] << count;
            count += static_cast<uint32_t>(length[bytes[k]]);
        }
        bytes += group;
        store_whole_bytes(&to, &bits, &count);
    }
    for (size_t rest = n % group; rest != 0; --rest) { // the last bytes, one a step
        bits |= code[*bytes] << count;
        count += static_cast<uint32_t>(length[*bytes]);
        ++bytes;
        store_whole_bytes(&to, &bits, &count);
    }
    w.bits = bits;
    w.count = count;
    w.to = to;
}

#if GOULD2PPM_X86_64
// The same loop where the processor shifts by any register (BMI2) and has
// ANDN (BMI1, which every processor with BMI2 has), written out two groups
// a step: a code's byte, its code shifted to the count and added in, the
// count stepped on by the length in the table, four instructions; the
// store of a group's whole bytes, six; the step, two, by an index that
// counts up to 0.  A compiler keeps each group's counts in registers of
// their own beside the count, and so takes half as many again.  The same
// bits as the loop above, which the portable build runs.
#define GOULD2PPM_LITERAL(at)                                                                                          \
    "movzbl " #at "(%[end],%[i]), %k[t]\n\t"                                                                           \
    "shlxq %[count], (%[code],%[t],8), %[u]\n\t"                                                                      \
    "orq %[u], %[bits]\n\t"                                                                                           \
    "addq (%[length],%[t],8), %[count]\n\t"
#define GOULD2PPM_STORE                                                                                                \
    "movq %[bits], (%[to])\n\t"                                                                                       \
    "andnq %[count], %[seven], %[t]\n\t" /* the whole bytes' bits */                                                  \
    "shrxq %[t], %[bits], %[bits]\n\t"                                                                                \
    "shrq $3, %[t]\n\t"                                                                                               \
    "addq %[t], %[to]\n\t"                                                                                            \
    "andq %[seven], %[count]\n\t"
#define GOULD2PPM_STEP(by) "addq $" #by ", %[i]\n\t" "jnz 1b\n\t"

template <unsigned group>
__attribute__((target("bmi,bmi2"))) void literal_groups_bmi2(BitWriter& w, const unsigned char* bytes, size_t n,
                                                             const uint64_t* code, const uint64_t* length)
{
    static_assert(group >= 3 && group <= 6, "three to six codes a group");
    const size_t pairs = n / (2 * group) * (2 * group);
    if (pairs != 0) {
        uint64_t bits = w.bits;
        uint64_t count = w.count;
        unsigned char* to = w.to;
        const unsigned char* const end = bytes + pairs;
        int64_t i = -static_cast<int64_t>(pairs);
        const uint64_t seven = 7;
        uint64_t t;
        uint64_t u;
#define GOULD2PPM_GROUP_OPERANDS                                                                                       \
    : [bits] "+r"(bits), [count] "+r"(count), [to] "+r"(to), [i] "+r"(i), [t] "=&r"(t), [u] "=&r"(u)                   \
    : [code] "r"(code), [length] "r"(length), [end] "r"(end), [seven] "r"(seven)                                      \
    : "cc", "memory"
        switch (group) {
        case 3:
            __asm__("1:\n\t" GOULD2PPM_LITERAL(0) GOULD2PPM_LITERAL(1) GOULD2PPM_LITERAL(2) GOULD2PPM_STORE
                        GOULD2PPM_LITERAL(3) GOULD2PPM_LITERAL(4) GOULD2PPM_LITERAL(5) GOULD2PPM_STORE
                            GOULD2PPM_STEP(6) GOULD2PPM_GROUP_OPERANDS);
            break;
        case 4:
            __asm__("1:\n\t" GOULD2PPM_LITERAL(0) GOULD2PPM_LITERAL(1) GOULD2PPM_LITERAL(2) GOULD2PPM_LITERAL(3)
                        GOULD2PPM_STORE GOULD2PPM_LITERAL(4) GOULD2PPM_LITERAL(5) GOULD2PPM_LITERAL(6)
                            GOULD2PPM_LITERAL(7) GOULD2PPM_STORE GOULD2PPM_STEP(8) GOULD2PPM_GROUP_OPERANDS);
            break;
        case 5:
            __asm__("1:\n\t" GOULD2PPM_LITERAL(0) GOULD2PPM_LITERAL(1) GOULD2PPM_LITERAL(2) GOULD2PPM_LITERAL(3)
                        GOULD2PPM_LITERAL(4) GOULD2PPM_STORE GOULD2PPM_LITERAL(5) GOULD2PPM_LITERAL(6)
                            GOULD2PPM_LITERAL(7) GOULD2PPM_LITERAL(8) GOULD2PPM_LITERAL(9) GOULD2PPM_STORE
                                GOULD2PPM_STEP(10) GOULD2PPM_GROUP_OPERANDS);
            break;
        default:
            __asm__("1:\n\t" GOULD2PPM_LITERAL(0) GOULD2PPM_LITERAL(1) GOULD2PPM_LITERAL(2) GOULD2PPM_LITERAL(3)
                        GOULD2PPM_LITERAL(4) GOULD2PPM_LITERAL(5) GOULD2PPM_STORE GOULD2PPM_LITERAL(6)
                            GOULD2PPM_LITERAL(7) GOULD2PPM_LITERAL(8) GOULD2PPM_LITERAL(9) GOULD2PPM_LITERAL(10)
                                GOULD2PPM_LITERAL(11) GOULD2PPM_STORE GOULD2PPM_STEP(12) GOULD2PPM_GROUP_OPERANDS);
            break;
        }
#undef GOULD2PPM_GROUP_OPERANDS
        w.bits = bits;
        w.count = static_cast<unsigned>(count);
        w.to = to;
    }
    literal_groups<group>(w, bytes + pairs, n - pairs, code, length);
}
#undef GOULD2PPM_LITERAL
#undef GOULD2PPM_STORE
#undef GOULD2PPM_STEP
#endif

template <unsigned group>
void put_literal_groups(BitWriter& w, const unsigned char* bytes, size_t n, const uint64_t* code, const uint64_t* length)
{
#if GOULD2PPM_X86_64
    if (simd_has_bmi2()) {
        literal_groups_bmi2<group>(w, bytes, n, code, length);
        return;
    }
#endif
    literal_groups<group>(w, bytes, n, code, length);
}

// A block of bytes alone in the codes given, then its end: as many codes
// to a step as the longest of its literals' codes lets.
void put_literals(TavrelDeflater* d, Out* out, const unsigned char* bytes, const uint16_t* codes,
                  const uint8_t* lengths)
{
    // The longest of the literals' codes (a literal that the block does
    // not hold has none of its own codes, and no more than 9 bits of the
    // fixed ones).
    // The table's entries of literals that the block does not hold are
    // never read.
    uint64_t code[256];
    uint64_t length[256];
    unsigned longest = 1;
    for (unsigned s = 0; s < 256; s += 8) {
        if (none_of_eight(lengths + s)) {
            continue;
        }
        for (unsigned k = s; k < s + 8; ++k) {
            code[k] = codes[k];
            length[k] = lengths[k];
            longest = lengths[k] > longest ? lengths[k] : longest;
        }
    }
    BitWriter w = bit_writer(d, out);
    store_whole_bytes(&w.to, &w.bits, &w.count); // fewer than 8 bits held
    const size_t n = d->count;
    switch (57 / longest) {
    case 3:
        put_literal_groups<3>(w, bytes, n, code, length);
        break;
    case 4:
        put_literal_groups<4>(w, bytes, n, code, length);
        break;
    case 5:
        put_literal_groups<5>(w, bytes, n, code, length);
        break;
    default:
        put_literal_groups<6>(w, bytes, n, code, length);
        break;
    }
    put(w, codes[end_of_block], lengths[end_of_block]);
    keep(d, out, w);
}

// The block's symbols in the codes given (bit-reversed, with their
// lengths), a run's distance, code 0, in distance_bits zero bits.
void put_symbols(TavrelDeflater* d, Out* out, const uint16_t* codes, const uint8_t* lengths, unsigned distance_bits)
{
    uint32_t code_of[literal_codes];
    for (unsigned s = 0; s < literal_codes; ++s) {
        code_of[s] = codes[s] | uint32_t{lengths[s]} << 16;
    }
    BitWriter w = bit_writer(d, out);
    const uint16_t* const symbols = d->symbols;
    const size_t n = d->count;
    if (d->runs == 0) {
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
    keep(d, out, w);
}

// A block's own codes: the code lengths of its literals and lengths (and
// of the two distance codes, a bit each), as the code-length sequence
// sends them, and the code-length code's own lengths.
struct OwnCodes {
    uint8_t lengths[literal_codes + 30];
    unsigned literals;  // HLIT + 257
    unsigned distances; // HDIST + 1
    uint16_t sequence[literal_codes + 30];
    size_t sequence_length;
    uint32_t length_frequency[19];
    uint8_t length_lengths[19];
    unsigned order_count; // HCLEN + 4
};

// The three forms of a block.
enum BlockForm { form_stored, form_fixed, form_own };

// The block's frequencies, its end counted once (in d->frequency too), as
// its codes take them: with a byte 0 beside the end in a block of none but
// its end, since a code needs two symbols.
void block_frequencies(TavrelDeflater* d, uint32_t* frequency)
{
    d->frequency[end_of_block] = 1;
    memcpy(frequency, d->frequency, sizeof d->frequency);
    bool other = false;
    for (unsigned s = 0; s < literal_codes && !other; ++s) {
        other = s != end_of_block && frequency[s] != 0;
    }
    if (!other) {
        frequency[0] = 1;
    }
}

// The block's own codes, from its frequencies.
void own_codes(const uint32_t* frequency, OwnCodes* own)
{
    code_lengths(frequency, literal_codes, 15, own->lengths);
    own->literals = literal_codes;
    while (own->literals > 257 && own->lengths[own->literals - 1] == 0) {
        --own->literals;
    }
    // Distance codes 0 (distance 1) and 1, a bit each: a complete code.
    uint8_t* const distance_lengths = own->lengths + own->literals;
    distance_lengths[0] = 1;
    distance_lengths[1] = 1;
    own->distances = 2;
    own->sequence_length = length_symbols(own->lengths, own->literals + own->distances, own->sequence);
    memset(own->length_frequency, 0, sizeof own->length_frequency);
    for (size_t i = 0; i < own->sequence_length; ++i) {
        ++own->length_frequency[own->sequence[i] & 0xFF];
    }
    // A code-length code of one symbol would be incomplete: a second.
    unsigned used = 0;
    for (const uint32_t f : own->length_frequency) {
        used += f != 0 ? 1 : 0;
    }
    if (used < 2) {
        ++own->length_frequency[own->length_frequency[0] == 0 ? 0 : 1];
    }
    code_lengths(own->length_frequency, 19, 7, own->length_lengths);
    own->order_count = 19;
    while (own->order_count > 4 && own->length_lengths[code_length_order[own->order_count - 1]] == 0) {
        --own->order_count;
    }
}

// The bytes that the block's symbols stand for.
uint64_t block_bytes(const TavrelDeflater* d)
{
    uint64_t raw = d->count;
    for (size_t i = 0; d->wide && d->runs != 0 && i < d->count; ++i) {
        raw += d->symbols[i] < 256 ? 0 : d->symbols[i] - 257u;
    }
    return raw;
}

// The form of fewest bits: each form's bits counted from the block's
// frequencies (d->frequency, its end among them).
BlockForm choose_form(const TavrelDeflater* d, const OwnCodes& own, uint64_t raw)
{
    const uint32_t* const frequency = d->frequency;
    uint64_t extra = 0;
    for (unsigned code = 0; code < 29; ++code) {
        extra += uint64_t{frequency[257 + code]} * length_extra[code];
    }
    // Own codes: the header, the code lengths, the symbols and the block's
    // end, a bit a distance.
    // ... and the fixed codes: 8 bits below 144, 9 to 255, 7 to 279, then
    // 8, each range whole groups of four symbols.  A symbol of the block
    // lies below own.literals.
    static_assert(144 % 4 == 0 && 256 % 4 == 0 && 280 % 4 == 0, "ranges of whole groups");
    uint64_t own_bits = 3 + 14 + 3 * uint64_t{own.order_count} + extra + uint64_t{d->runs} * 1;
    uint64_t fixed_symbols[4] = {};
    for (unsigned s = 0; s < own.literals; s += 4) {
        if (s + 4 <= own.literals && none_of_four(frequency + s)) {
            continue;
        }
        const unsigned range = s < 144 ? 0 : s < 256 ? 1 : s < 280 ? 2 : 3;
        for (unsigned k = s; k < s + 4 && k < own.literals; ++k) {
            own_bits += uint64_t{frequency[k]} * own.lengths[k];
            fixed_symbols[range] += frequency[k];
        }
    }
    for (unsigned c = 0; c < 19; ++c) {
        own_bits += uint64_t{own.length_frequency[c]} * (own.length_lengths[c] + repeat_bits[c]);
    }
    const uint64_t fixed_bits = 3 + extra + uint64_t{d->runs} * 5 + 8 * fixed_symbols[0] + 9 * fixed_symbols[1] +
                                7 * fixed_symbols[2] + 8 * fixed_symbols[3];
    const uint64_t stored_bits = (raw + 65534) / 65535 * 40 + 8 * raw + 7;
    if (stored_bits < own_bits && stored_bits < fixed_bits && raw != 0) {
        return form_stored;
    }
    return fixed_bits < own_bits ? form_fixed : form_own;
}

// The codes of a block that is not stored, and its header: the fixed
// codes (the canonical codes of 288 lengths), or its own, with their code
// lengths.
struct BlockCodes {
    uint16_t codes[288];
    uint8_t fixed_lengths[288];
    const uint8_t* lengths;
    unsigned distance_bits;
};

void put_fixed_header(TavrelDeflater* d, Out* out, bool final, BlockCodes* block)
{
    memset(block->codes, 0, sizeof block->codes);
    for (unsigned s = 0; s < 288; ++s) {
        block->fixed_lengths[s] = fixed_length(s);
    }
    canonical_codes(block->fixed_lengths, 288, block->codes);
    block->lengths = block->fixed_lengths;
    block->distance_bits = 5;
    put_bits(d, out, final ? 3u : 2u, 3); // BTYPE 1
}

void put_own_header(TavrelDeflater* d, Out* out, const OwnCodes& own, bool final, BlockCodes* block)
{
    memset(block->codes, 0, sizeof block->codes);
    canonical_codes(own.lengths, own.literals, block->codes);
    block->lengths = own.lengths;
    block->distance_bits = 1;
    uint16_t length_codes_of[19];
    canonical_codes(own.length_lengths, 19, length_codes_of);
    put_bits(d, out, final ? 5u : 4u, 3); // BTYPE 2
    put_bits(d, out, own.literals - 257, 5);
    put_bits(d, out, own.distances - 1, 5);
    put_bits(d, out, own.order_count - 4, 4);
    for (unsigned i = 0; i < own.order_count; ++i) {
        put_bits(d, out, own.length_lengths[code_length_order[i]], 3);
    }
    for (size_t i = 0; i < own.sequence_length; ++i) {
        const unsigned c = own.sequence[i] & 0xFF;
        put_bits(d, out, length_codes_of[c], own.length_lengths[c]);
        if (repeat_bits[c] != 0) {
            put_bits(d, out, own.sequence[i] >> 8, repeat_bits[c]);
        }
    }
}

// Writes the gathered block in the least of its forms, then starts the
// next: a wide block from its symbols, else its bytes at `literals`.
void put_block(TavrelDeflater* d, Out* out, bool final, const unsigned char* literals)
{
    if (d->wide) {
        literals = nullptr;
    }
    uint32_t frequency[literal_codes];
    block_frequencies(d, frequency);
    OwnCodes own;
    own_codes(frequency, &own);
    const uint64_t raw = block_bytes(d);
    const BlockForm form = choose_form(d, own, raw);
    if (form == form_stored) {
        put_stored(d, out, literals, raw, final);
    } else {
        // Room for the header, and for each symbol's codes: at most 25
        // bits, and whole words of the bits at a time.
        room(out, 4 * d->count + 1024);
        BlockCodes block;
        if (form == form_fixed) {
            put_fixed_header(d, out, final, &block);
        } else {
            put_own_header(d, out, own, final, &block);
        }
        if (literals != nullptr) {
            put_literals(d, out, literals, block.codes, block.lengths);
        } else {
            put_symbols(d, out, block.codes, block.lengths, block.distance_bits);
        }
    }
    d->count = 0;
    d->runs = 0;
    d->wide = false;
    memset(d->frequency, 0, sizeof d->frequency);
    d->block_before = d->last;
}


// The block's bytes so far, each now a symbol of a wide block.
void widen(TavrelDeflater* d)
{
    for (size_t k = 0; k < d->count; ++k) {
        d->symbols[k] = d->literals[k];
    }
    d->wide = true;
}

// Each byte's count, sixteen bytes a step.
void count_bytes(const unsigned char* bytes, size_t n, uint32_t* frequency)
{
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        for (size_t j = 0; j < 16; ++j) {
            ++frequency[bytes[k + j]];
        }
    }
    for (; k < n; ++k) {
        ++frequency[bytes[k]];
    }
}

// Bytes alone into a block that holds bytes alone: counted as they are
// copied to its literals, or, for a whole block with more bytes after it,
// counted and coded where they are.
void deflate_literals(TavrelDeflater* d, Out* out, const unsigned char* bytes, size_t n)
{
    while (n > 0) {
        if (d->count == block_symbols) {
            put_block(d, out, false, d->literals);
        }
        uint32_t* const frequency = d->frequency;
        if (d->count == 0 && n > block_symbols) {
            count_bytes(bytes, block_symbols, frequency);
            d->count = block_symbols;
            d->last = bytes[block_symbols - 1];
            d->has_last = true;
            put_block(d, out, false, bytes);
            bytes += block_symbols;
            n -= block_symbols;
            continue;
        }
        const size_t take = std::min(block_symbols - d->count, n);
        memcpy(d->literals + d->count, bytes, take);
        count_bytes(bytes, take, frequency);
        d->count += take;
        d->last = bytes[take - 1];
        d->has_last = true;
        bytes += take;
        n -= take;
    }
}

} // namespace

void tavrel_deflate_begin(TavrelDeflater* d)
{
    d->count = 0;
    d->runs = 0;
    d->wide = false;
    memset(d->frequency, 0, sizeof d->frequency);
    d->has_last = false;
    d->bits = 0;
    d->bit_count = 0;
}

void tavrel_deflate(TavrelDeflater* d, TavrelDeflateOut* out, const unsigned char* bytes, size_t n,
                    TavrelDeflateMode mode)
{
    if (mode == tavrel_deflate_huffman && !d->wide) {
        deflate_literals(d, out, bytes, n);
        return;
    }
    if (n != 0 && !d->wide) {
        widen(d);
    }
    size_t i = 0;
    while (i < n) {
        if (d->count == block_symbols) {
            put_block(d, out, false, nullptr);
            d->wide = true;
        }
        // As many symbols as the block has room for, from here.
        const size_t room = block_symbols - d->count;
        uint16_t* const to = d->symbols + d->count;
        size_t k = 0;
        if (mode == tavrel_deflate_huffman) {
            const size_t take = std::min(room, n - i);
            for (; k < take; ++k) {
                const unsigned char b = bytes[i + k];
                to[k] = b;
                ++d->frequency[b];
            }
            i += take;
            d->last = bytes[i - 1];
            d->has_last = true;
        } else {
            while (k < room && i < n) {
                const unsigned char b = bytes[i];
                if (d->has_last && b == d->last) {
                    size_t run = 1;
                    const size_t most = std::min<size_t>(max_run, n - i);
                    while (run < most && bytes[i + run] == b) {
                        ++run;
                    }
                    if (run >= min_run) {
                        to[k++] = static_cast<uint16_t>(256 + run);
                        ++d->frequency[257 + length_codes.index[run]];
                        ++d->runs;
                        i += run;
                        continue;
                    }
                }
                to[k++] = b;
                ++d->frequency[b];
                d->last = b;
                d->has_last = true;
                ++i;
            }
        }
        d->count += k;
    }
}

void tavrel_deflate_finish(TavrelDeflater* d, TavrelDeflateOut* out)
{
    put_block(d, out, true, d->literals);
    align_to_byte(d, out);
}

void tavrel_deflate_hand_over(TavrelDeflater* d, TavrelDeflateOut* out, uint32_t* bits, unsigned* count)
{
    if (d->count != 0) {
        put_block(d, out, false, d->literals);
    }
    unsigned char* const to = room(out, 8);
    size_t k = 0;
    for (; d->bit_count >= 8; ++k) {
        to[k] = static_cast<unsigned char>(d->bits);
        d->bits >>= 8;
        d->bit_count -= 8;
    }
    out->fill += k;
    *bits = static_cast<uint32_t>(d->bits);
    *count = d->bit_count;
    tavrel_deflate_begin(d);
}
