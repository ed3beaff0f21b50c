// The PNG writer's own deflate coder, alone: what it writes for a stream
// of bytes, given in pieces with runs or without, must inflate (by zlib)
// back to those bytes, in every form of block it chooses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "imaging/tavrel_check.h"
#include "imaging/tavrel_deflate.h"
#include "imaging/tavrel_layer.h"
#include "tests/inflate.h"
#include "samples/gould_file.h"

namespace {

// A piece of the input, and whether the coder takes runs in it.
struct Piece {
    std::string bytes;
    bool runs;
};

// The raw deflate stream that the coder writes for the pieces.
std::string deflated(const std::vector<Piece>& pieces)
{
    TavrelDeflateOut stream;
    static TavrelDeflater coder;
    tavrel_deflate_begin(&coder);
    for (const Piece& piece : pieces) {
        tavrel_deflate(&coder, &stream, reinterpret_cast<const unsigned char*>(piece.bytes.data()),
                       piece.bytes.size(), piece.runs ? tavrel_deflate_runs : tavrel_deflate_huffman);
    }
    tavrel_deflate_finish(&coder, &stream);
    return std::string(reinterpret_cast<const char*>(stream.bytes.get()), stream.fill);
}

// zlib's inflate of a raw deflate stream, which must end where it does;
// "not deflate" when it fails.
std::string inflated(const std::string& deflate_stream)
{
    std::string out;
    return inflate_all(deflate_stream, -15, &out) ? out : "not deflate";
}

std::string joined(const std::vector<Piece>& pieces)
{
    std::string all;
    for (const Piece& piece : pieces) {
        all += piece.bytes;
    }
    return all;
}

// Runs of a byte of each length that a run's codes tell apart, between
// single bytes.
std::string runs_of_every_length()
{
    std::string bytes;
    for (unsigned length = 1; length <= 520; ++length) {
        bytes += static_cast<char>(length % 7);
        bytes.append(length, static_cast<char>(length % 5 + 10));
    }
    return bytes;
}

// Byte k appears fib(k + 2) times (1, 2, 3, 5, ...), the rarest first:
// Huffman's codes for `symbols` of them, with the block's end, are up to
// `symbols` bits long; for 17 (one block of 6763 bytes), they must be
// shortened.
std::string fibonacci_bytes(int symbols = 17)
{
    std::string bytes;
    uint32_t a = 1;
    uint32_t b = 2;
    for (int k = 0; k < symbols; ++k) {
        bytes.append(a, static_cast<char>(k));
        const uint32_t next = a + b;
        a = b;
        b = next;
    }
    return bytes;
}

// Noise with a run of three copies of the byte before it now and then:
// runs too few to pay for codes of their own, so the block is stored from
// what its runs stand for.
std::string noise_with_rare_runs()
{
    std::string bytes = varied_bytes(40000, 3);
    for (size_t at = 1000; at + 4 < bytes.size(); at += 3000) {
        bytes[at + 1] = bytes[at];
        bytes[at + 2] = bytes[at];
        bytes[at + 3] = bytes[at];
    }
    return bytes;
}

// Noise in which no byte is the one before it: every byte a symbol.
std::string noise_without_runs(size_t n, uint32_t seed)
{
    std::string bytes = varied_bytes(n, seed);
    for (size_t i = 1; i < bytes.size(); ++i) {
        if (bytes[i] == bytes[i - 1]) {
            bytes[i] = static_cast<char>(bytes[i] ^ 1);
        }
    }
    return bytes;
}

// A first block of exactly its 8191 symbols, the last of them 'Q'; then a
// stored block that begins with a run of that 'Q', the byte before it
// in the block before.
std::vector<Piece> stored_block_inside_a_run()
{
    std::string first = noise_without_runs(8190, 5);
    if (first.back() == 'Q') {
        first.back() = 'R';
    }
    return {{first + "Q", true}, {std::string(20, 'Q') + noise_without_runs(30000, 6), true}};
}

TEST(Deflate, InflatesToItsBytesInEveryFormOfBlock)
{
    std::vector<Piece> one_at_a_time;
    const std::string text = "the quick brown fox jumps over the lazy dog; ";
    for (size_t i = 0; i < 20000; ++i) {
        one_at_a_time.push_back({std::string(1, text[i % text.size()]), i % 3000 < 1500});
    }
    struct DeflateCase {
        const char* name;
        std::vector<Piece> pieces;
    };
    const DeflateCase cases[] = {
        {"nothing", {}},
        {"an empty piece", {{"", true}, {"", false}}},
        {"one byte", {{"A", false}}},
        {"one byte, with runs", {{"A", true}}},
        {"a run from the first byte", {{std::string(5, 'z'), true}}},
        {"long runs across blocks", {{std::string(3000000, '\0'), true}}},
        {"runs of every length", {{runs_of_every_length(), true}}},
        {"the same without runs", {{runs_of_every_length(), false}}},
        {"a run across pieces", {{"xyzzz", true}, {"zzzzzzzzz", true}, {"zz", true}, {"zzzz", false}}},
        {"noise, stored", {{varied_bytes(100000, 1), false}}},
        {"noise with runs, stored", {{noise_with_rare_runs(), true}}},
        {"a stored block that begins inside a run", stored_block_inside_a_run()},
        {"text, own codes", {{std::string(30000, 'e') + text + text, false}}},
        {"codes shortened to 15 bits", {{fibonacci_bytes(), false}}},
        {"a byte a piece, runs on and off", one_at_a_time},
        {"noise, then runs, then text", {{varied_bytes(9000, 2), false}, {std::string(70000, '\x7F'), true},
                                          {text + text + text, true}}},
    };
    for (const DeflateCase& c : cases) {
        const std::string input = joined(c.pieces);
        const std::string out = deflated(c.pieces);
        EXPECT_TRUE(inflated(out) == input) << c.name << ": " << out.size() << " bytes for " << input.size();
    }
}

// A block of bytes alone is coded a group of codes at a time, as many to a
// group as its longest code lets (three for 15 bits, six for 9), then its
// last bytes one by one: blocks whose longest codes are 8 to 15 bits, each
// with every count of last bytes.
TEST(Deflate, LiteralsOfEveryLongestCodeInflate)
{
    for (int symbols = 8; symbols <= 15; ++symbols) {
        for (size_t extra = 0; extra < 7; ++extra) {
            std::string input = fibonacci_bytes(symbols);
            input.append(extra, '\0');
            const std::string out = deflated({{input, false}});
            EXPECT_TRUE(inflated(out) == input) << symbols << " symbols, " << extra << " more";
        }
    }
}

// What stores better than it codes is stored: noise costs its bytes and a
// header of 5 bytes each block of 8191, not more.
TEST(Deflate, NoiseIsNoLargerStored)
{
    const std::string noise = varied_bytes(200000, 4);
    const std::string out = deflated({{noise, false}});
    EXPECT_LE(out.size(), noise.size() + 5 * (noise.size() / 8191 + 1) + 2);
    EXPECT_TRUE(inflated(out) == noise);
}

} // namespace

// The PNG's checks give zlib's values, the processor's forms and the
// portable ones alike: at every length up to a few blocks of each form, at
// every alignment, from a value other than the first, and over as many
// bytes of 0xFF as Adler-32's sums can hold before they are reduced, and
// more.
TEST(Checks, GiveZlibsValues)
{
    std::string bytes;
    uint32_t seed = 12345;
    for (int i = 0; i < 70000; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(seed >> 24));
    }
    const std::string ones(70000, '\xFF');
    struct Case {
        const std::string* from;
        size_t length;
    };
    std::vector<Case> cases;
    for (size_t n = 0; n <= 300; ++n) {
        cases.push_back({&bytes, n});
    }
    for (const size_t n : {5551u, 5552u, 5553u, 5584u, 65536u, 69000u}) {
        cases.push_back({&bytes, n});
        cases.push_back({&ones, n});
    }
    for (const Case& c : cases) {
        for (size_t at = 0; at < 16; ++at) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(c.from->data()) + at;
            for (const uint32_t start : {0u, 0x9BE3E0A3u}) {
                const uint32_t crc = static_cast<uint32_t>(crc32(start, p, static_cast<uInt>(c.length)));
                EXPECT_EQ(tavrel_crc32(start, p, c.length), crc) << c.length << " at " << at;
                EXPECT_EQ(tavrel_crc32_portable(start, p, c.length), crc) << c.length << " at " << at;
                const uint32_t from = start == 0 ? 1u : (start >> 16) % 65521u << 16 | (start & 0xFFFFu) % 65521u;
                const uint32_t adler = static_cast<uint32_t>(adler32(from, p, static_cast<uInt>(c.length)));
                EXPECT_EQ(tavrel_adler32(from, p, c.length), adler) << c.length << " at " << at;
                EXPECT_EQ(tavrel_adler32_portable(from, p, c.length), adler) << c.length << " at " << at;
            }
        }
    }
}
