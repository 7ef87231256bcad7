// Test inputs for the LZMA decoders: sample data, streams made by the
// standard tools (xz, python3), and a small LZMA encoder for crafting
// streams the tools never write (bad distances, misplaced end markers).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "patch/lzma/decoder.h"
#include "testing/temp_dir.h"

namespace lzma_test {

using Bytes = std::string;

inline const std::uint8_t* u8(const Bytes& b) {
    return reinterpret_cast<const std::uint8_t*>(b.data());
}

// Text with repeats, random binary, long runs and small structured records.
inline Bytes mixed_data(std::size_t size, unsigned seed) {
    static const char* const words[] = {"patch ", "kelvor ",  "launcher ", "item ", "the ",
                                        "game ",  "client\n", "folder ",   "data ", "of "};
    std::mt19937 rng(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0:
                for (int i = 0; i < 200; ++i)
                    out += words[rng() % 10];
                break;
            case 1:
                for (int i = 0; i < 1500; ++i)
                    out.push_back(static_cast<char>(rng()));
                break;
            case 2: out.append(rng() % 3000, static_cast<char>(rng() % 4)); break;
            default:
                for (std::uint32_t i = 0; i < 300; ++i) {
                    const std::uint32_t v = i * 0x01000193u + (rng() % 8);
                    out.append(reinterpret_cast<const char*>(&v), 4);
                }
        }
    }
    out.resize(size);
    return out;
}

inline void write_file(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs `command` with "IN" and "OUT" replaced by temporary files, the input
// holding `input`; returns what the command wrote to OUT.
inline Bytes transform(const std::string& command, const Bytes& input) {
    TempDir dir("lzma");
    const std::string in = dir / "in", out = dir / "out";
    write_file(in, input);
    std::string cmd = command;
    for (auto [key, value] : {std::pair{std::string("IN"), in}, std::pair{std::string("OUT"), out}})
        for (auto p = cmd.find(key); p != std::string::npos; p = cmd.find(key, p + value.size()))
            cmd.replace(p, key.size(), "'" + value + "'");
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
    return read_file(out);
}

// Raw LZMA2 stream from xz, e.g. options "preset=6,dict=64KiB".
inline Bytes xz_lzma2(const Bytes& data, const std::string& options) {
    return transform("xz --format=raw --lzma2=" + options + " -c < IN > OUT", data);
}

struct Portions {
    std::size_t in;
    std::uint32_t out;
};

struct Decoded {
    Bytes out;
    lzma::Status status = lzma::Status::not_specified;
    std::size_t consumed = 0;
};

// Decodes `stream` in portions of at most `step.in` input bytes and
// `step.out` output bytes, through a ring of `ring_size` bytes (written out
// whenever it fills, as a file writer would), until the stream ends or the
// decoder stops making progress. Output stops at `max_out` bytes; the limit
// that reaches it uses `last_mode`.
template <class Dec>
Decoded decode_in_portions(Dec& dec, const Bytes& stream, std::uint32_t ring_size, Portions step,
                           std::size_t max_out,
                           lzma::FinishMode last_mode = lzma::FinishMode::any) {
    Bytes ring(ring_size, '\0');
    dec.dic = reinterpret_cast<std::uint8_t*>(ring.data());
    dec.dic_buf_size = ring_size;
    dec.dic_pos = 0;
    Decoded r;
    std::size_t stalls = 0;
    while (stalls < 3) {
        if (dec.dic_pos == ring_size) dec.dic_pos = 0;
        const std::uint32_t start = dec.dic_pos;
        const std::size_t left_out = max_out - r.out.size();
        std::uint32_t limit = start + std::min<std::uint32_t>(ring_size - start, step.out);
        if (limit - start >= left_out) limit = start + static_cast<std::uint32_t>(left_out);
        const bool last = limit - start == left_out;
        std::size_t n = std::min(step.in, stream.size() - r.consumed);
        dec.decode_to_dic(limit, u8(stream) + r.consumed, n,
                          last ? last_mode : lzma::FinishMode::any, r.status);
        r.consumed += n;
        r.out.append(ring, start, dec.dic_pos - start);
        if (r.status == lzma::Status::finished_with_mark) break;
        stalls = (n == 0 && dec.dic_pos == start) ? stalls + 1 : 0;
    }
    return r;
}

// Minimal LZMA encoder with the decoder's model. Symbols are chosen by the
// caller; nothing is searched.
class Encoder {
public:
    explicit Encoder(unsigned lc = 0, unsigned lp = 0, unsigned pb = 0)
        : lc_(lc), lp_(lp), pb_(pb), literal_(0x300u << (lc + lp), kInit) {
        for (auto* a : {&is_match_[0][0], &is_rep0_long_[0][0]})
            std::fill(a, a + 12 * 16, kInit);
        for (auto* a : {is_rep_, is_rep_g0_})
            std::fill(a, a + 12, kInit);
        std::fill(&pos_slot_[0][0], &pos_slot_[0][0] + 256, kInit);
        std::fill(spec_pos_, spec_pos_ + 114, kInit);
        std::fill(align_, align_ + 16, kInit);
    }

    std::uint8_t props_byte() const { return static_cast<std::uint8_t>((pb_ * 5 + lp_) * 9 + lc_); }

    void literal(std::uint8_t byte) {
        const unsigned ps = pos_state();
        bit(is_match_[state_][ps], 0);
        std::uint16_t* probs = &literal_[0x300u * literal_context()];
        unsigned sym = 1;
        if (state_ < 7) {
            for (int i = 7; i >= 0; --i) {
                const unsigned b = (byte >> i) & 1;
                bit(probs[sym], b);
                sym = (sym << 1) | b;
            }
        } else {
            unsigned match_byte =
                static_cast<std::uint8_t>(history_[history_.size() - reps_[0] - 1]);
            bool matching = true;
            for (int i = 7; i >= 0; --i) {
                const unsigned b = (byte >> i) & 1;
                const unsigned mb = (match_byte >> i) & 1;
                bit(probs[(matching ? (1 + mb) << 8 : 0) + sym], b);
                sym = (sym << 1) | b;
                matching = matching && mb == b;
            }
        }
        state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
        history_.push_back(static_cast<char>(byte));
    }

    // A new match: distance counted from 1, length 2..273. Bytes are copied
    // into the history only while the distance is valid.
    void match(std::uint32_t distance, unsigned len) {
        const unsigned ps = pos_state();
        bit(is_match_[state_][ps], 1);
        bit(is_rep_[state_], 0);
        encode_len(len_, len - 2, ps);
        encode_distance(distance - 1, len - 2);
        reps_[3] = reps_[2];
        reps_[2] = reps_[1];
        reps_[1] = reps_[0];
        reps_[0] = distance - 1;
        state_ = state_ < 7 ? 7 : 10;
        copy(len);
    }

    // Rep match with rep0.
    void rep0(unsigned len) {
        const unsigned ps = pos_state();
        bit(is_match_[state_][ps], 1);
        bit(is_rep_[state_], 1);
        bit(is_rep_g0_[state_], 0);
        bit(is_rep0_long_[state_][ps], 1);
        encode_len(rep_len_, len - 2, ps);
        state_ = state_ < 7 ? 8 : 11;
        copy(len);
    }

    void end_marker() {
        const unsigned ps = pos_state();
        bit(is_match_[state_][ps], 1);
        bit(is_rep_[state_], 0);
        encode_len(len_, 0, ps);
        encode_distance(0xFFFFFFFF, 0);
    }

    Bytes finish() {
        for (int i = 0; i < 5; ++i)
            shift_low();
        return out_;
    }

    const Bytes& history() const { return history_; }

private:
    static constexpr std::uint16_t kInit = 1024;
    struct LenCoder {
        std::uint16_t choice = kInit, choice2 = kInit;
        std::uint16_t low[16][8], mid[16][8], high[256];
        LenCoder() {
            std::fill(&low[0][0], &low[0][0] + 128, kInit);
            std::fill(&mid[0][0], &mid[0][0] + 128, kInit);
            std::fill(high, high + 256, kInit);
        }
    };

    unsigned pos_state() const { return history_.size() & ((1u << pb_) - 1); }
    unsigned literal_context() const {
        const unsigned prev = history_.empty() ? 0 : static_cast<std::uint8_t>(history_.back());
        return ((history_.size() & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_));
    }

    void copy(unsigned len) {
        for (unsigned i = 0; i < len && reps_[0] < history_.size(); ++i)
            history_.push_back(history_[history_.size() - reps_[0] - 1]);
    }

    void tree(std::uint16_t* probs, unsigned bits, std::uint32_t value) {
        unsigned node = 1;
        for (int i = static_cast<int>(bits) - 1; i >= 0; --i) {
            const unsigned b = (value >> i) & 1;
            bit(probs[node], b);
            node = (node << 1) | b;
        }
    }
    void reverse_tree(std::uint16_t* probs, unsigned bits, std::uint32_t value) {
        unsigned node = 1;
        for (unsigned i = 0; i < bits; ++i) {
            const unsigned b = (value >> i) & 1;
            bit(probs[node], b);
            node = (node << 1) | b;
        }
    }

    void encode_len(LenCoder& c, unsigned len, unsigned ps) {
        if (len < 8) {
            bit(c.choice, 0);
            tree(c.low[ps], 3, len);
        } else if (len < 16) {
            bit(c.choice, 1);
            bit(c.choice2, 0);
            tree(c.mid[ps], 3, len - 8);
        } else {
            bit(c.choice, 1);
            bit(c.choice2, 1);
            tree(c.high, 8, len - 16);
        }
    }

    void encode_distance(std::uint32_t dist, unsigned len) {
        unsigned slot = 0;
        if (dist < 4) {
            slot = dist;
        } else {
            const unsigned top = 31 - static_cast<unsigned>(__builtin_clz(dist));
            slot = top * 2 + ((dist >> (top - 1)) & 1);
        }
        tree(pos_slot_[len < 4 ? len : 3], 6, slot);
        if (slot < 4) return;
        const unsigned direct = (slot >> 1) - 1;
        const std::uint32_t base = (2u | (slot & 1)) << direct;
        const std::uint32_t rest = dist - base;
        if (slot < 14) {
            reverse_tree(spec_pos_ + base - slot - 1, direct, rest);
        } else {
            for (int i = static_cast<int>(direct) - 5; i >= 0; --i) {
                range_ >>= 1;
                if ((rest >> (i + 4)) & 1) low_ += range_;
                normalize();
            }
            reverse_tree(align_, 4, rest & 15);
        }
    }

    void bit(std::uint16_t& p, unsigned b) {
        const std::uint32_t bound = (range_ >> 11) * p;
        if (b == 0) {
            range_ = bound;
            p += (2048 - p) >> 5;
        } else {
            low_ += bound;
            range_ -= bound;
            p -= p >> 5;
        }
        normalize();
    }
    void normalize() {
        while (range_ < (1u << 24)) {
            range_ <<= 8;
            shift_low();
        }
    }
    void shift_low() {
        if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const auto carry = static_cast<std::uint8_t>(low_ >> 32);
            std::uint8_t temp = cache_;
            do {
                out_.push_back(static_cast<char>(static_cast<std::uint8_t>(temp + carry)));
                temp = 0xFF;
            } while (--cache_size_ != 0);
            cache_ = static_cast<std::uint8_t>(low_ >> 24);
        }
        ++cache_size_;
        low_ = (low_ & 0x00FFFFFF) << 8;
    }

    unsigned lc_, lp_, pb_;
    std::uint64_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint8_t cache_ = 0;
    std::uint64_t cache_size_ = 1;
    Bytes out_;
    Bytes history_;
    unsigned state_ = 0;
    std::uint32_t reps_[4] = {0, 0, 0, 0};
    std::uint16_t is_match_[12][16] = {}, is_rep_[12] = {}, is_rep_g0_[12] = {},
                  is_rep0_long_[12][16] = {};
    std::uint16_t pos_slot_[4][64] = {}, spec_pos_[114] = {}, align_[16] = {};
    std::vector<std::uint16_t> literal_;
    LenCoder len_, rep_len_;
};

}  // namespace lzma_test
