// Range decoder of the LZMA format.
//
// The coder keeps a 32-bit `range` and a 32-bit `code` (the input's window
// into the current interval). A stream starts with 5 bytes: a zero byte, then
// the initial code, big-endian; the range starts at 0xFFFFFFFF. Before every
// bit the range is normalised: while it is below 2^24 it is shifted left by 8
// and the next input byte enters the code. Adaptive bits use 11-bit
// probabilities of a 0 (initially 1024), moved 1/32 of the way towards the
// decoded value; direct bits halve the range and have no probability.
//
// Symbols are decoded from binary trees of probabilities: a tree of N bits
// holds 2^N entries addressed by the bits decoded so far with a leading 1;
// "reverse" trees deliver the low bit first.
#pragma once

#include <cstdint>

namespace lzma::rc {

inline constexpr std::uint32_t kTopValue = 1u << 24;
inline constexpr int kNumBitModelTotalBits = 11;
inline constexpr std::uint32_t kBitModelTotal = 1u << kNumBitModelTotalBits;
inline constexpr int kNumMoveBits = 5;
inline constexpr std::uint32_t kProbInit = kBitModelTotal / 2;
inline constexpr unsigned kInitBytes = 5;

// Decoder over input known to be long enough for everything it is asked to
// decode. Held by value in the hot loop so range, code and pointer live in
// registers.
struct Decoder {
    std::uint32_t range;
    std::uint32_t code;
    const std::uint8_t* buf;

    void normalize() {
        if (range < kTopValue) {
            range <<= 8;
            code = (code << 8) | *buf++;
        }
    }

    unsigned bit(std::uint32_t& prob) {
        normalize();
        const std::uint32_t bound = (range >> kNumBitModelTotalBits) * prob;
        if (code < bound) {
            range = bound;
            prob += (kBitModelTotal - prob) >> kNumMoveBits;
            return 0;
        }
        range -= bound;
        code -= bound;
        prob -= prob >> kNumMoveBits;
        return 1;
    }

    // The same without a branch on the decoded bit, for bits that are hard to
    // predict (literals): both outcomes are computed and selected by a mask.
    unsigned bit_unpredictable(std::uint32_t& prob) {
        normalize();
        const std::uint32_t bound = (range >> kNumBitModelTotalBits) * prob;
        const std::uint32_t mask = 0u - static_cast<std::uint32_t>(code >= bound);
        range = (bound & ~mask) | ((range - bound) & mask);
        code -= bound & mask;
        const std::uint32_t if0 = prob + ((kBitModelTotal - prob) >> kNumMoveBits);
        const std::uint32_t if1 = prob - (prob >> kNumMoveBits);
        prob = if0 ^ ((if0 ^ if1) & mask);
        return mask & 1;
    }
};

// Look-ahead decoder: decodes from a bounded buffer without touching the
// probabilities, and records whether the buffer ran out. Values decoded after
// running out are meaningless but stay in range, so callers only test
// `complete()` at the end.
struct DryDecoder {
    std::uint32_t range;
    std::uint32_t code;
    const std::uint8_t* buf;
    const std::uint8_t* end;
    bool short_input = false;

    void normalize() {
        if (range < kTopValue) {
            range <<= 8;
            if (buf == end) {
                short_input = true;
                code <<= 8;
            } else {
                code = (code << 8) | *buf++;
            }
        }
    }

    unsigned bit(const std::uint32_t& prob) {
        normalize();
        const std::uint32_t bound = (range >> kNumBitModelTotalBits) * prob;
        if (code < bound) {
            range = bound;
            return 0;
        }
        range -= bound;
        code -= bound;
        return 1;
    }

    unsigned bit_unpredictable(const std::uint32_t& prob) { return bit(prob); }

    bool complete() {
        normalize();
        return !short_input;
    }
};

// `count` (at least 1) bits of equal probability, high bit first.
template <class Rc>
inline std::uint32_t direct_bits(Rc& rc, unsigned count) {
    std::uint32_t value = 0;
    do {
        rc.normalize();
        rc.range >>= 1;
        // mask is all ones when code >= range
        const std::uint32_t mask = 0u - static_cast<std::uint32_t>(rc.code >= rc.range);
        rc.code -= rc.range & mask;
        value = (value << 1) + (mask & 1);
    } while (--count != 0);
    return value;
}

// Bit tree of `bits` levels; returns the symbol (0 .. 2^bits - 1).
template <class Rc>
inline std::uint32_t bit_tree(Rc& rc, std::uint32_t* probs, unsigned bits) {
    std::uint32_t sym = 1;
    for (unsigned i = 0; i < bits; ++i)
        sym = (sym << 1) | rc.bit(probs[sym]);
    return sym - (1u << bits);
}

// Reverse bit tree: the first decoded bit is the lowest of the result.
template <class Rc>
inline std::uint32_t reverse_bit_tree(Rc& rc, std::uint32_t* probs, unsigned bits) {
    std::uint32_t node = 1;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < bits; ++i) {
        const unsigned b = rc.bit(probs[node]);
        node = (node << 1) | b;
        value |= b << i;
    }
    return value;
}

}  // namespace lzma::rc
