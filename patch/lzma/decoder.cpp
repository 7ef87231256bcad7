#include "patch/lzma/decoder.h"

#include <cassert>
#include <cstring>

#include "patch/lzma/range_decoder.h"

namespace lzma {

namespace {

constexpr std::uint32_t kNumStates = 12;
constexpr std::uint32_t kNumLitStates = 7;
constexpr unsigned kNumPosBitsMax = 4;
constexpr std::uint32_t kMatchMinLen = 2;
constexpr std::uint32_t kEndPosModelIndex = 14;
constexpr std::uint32_t kNumFullDistances = 1u << (kEndPosModelIndex >> 1);
constexpr unsigned kNumAlignBits = 4;
constexpr std::uint32_t kLitSize = 0x300;
constexpr std::uint32_t kEndMarkerDistance = 0xFFFFFFFF;

// Length coder: choice, choice2, 16 low trees of 3 bits, 16 mid trees of
// 3 bits, one high tree of 8 bits.
constexpr std::uint32_t kLenChoice = 0;
constexpr std::uint32_t kLenChoice2 = 1;
constexpr std::uint32_t kLenLow = 2;
constexpr std::uint32_t kLenMid = kLenLow + (16u << 3);
constexpr std::uint32_t kLenHigh = kLenMid + (16u << 3);
constexpr std::uint32_t kLenProbs = kLenHigh + 256;

// Probability array layout.
constexpr std::uint32_t kIsMatch = 0;
constexpr std::uint32_t kIsRep = kIsMatch + (kNumStates << kNumPosBitsMax);
constexpr std::uint32_t kIsRepG0 = kIsRep + kNumStates;
constexpr std::uint32_t kIsRepG1 = kIsRepG0 + kNumStates;
constexpr std::uint32_t kIsRepG2 = kIsRepG1 + kNumStates;
constexpr std::uint32_t kIsRep0Long = kIsRepG2 + kNumStates;
constexpr std::uint32_t kPosSlot = kIsRep0Long + (kNumStates << kNumPosBitsMax);
constexpr std::uint32_t kSpecPos = kPosSlot + (4u << 6);
constexpr std::uint32_t kAlign = kSpecPos + kNumFullDistances - kEndPosModelIndex;
constexpr std::uint32_t kLenCoder = kAlign + (1u << kNumAlignBits);
constexpr std::uint32_t kRepLenCoder = kLenCoder + kLenProbs;
constexpr std::uint32_t kLiteral = kRepLenCoder + kLenProbs;
static_assert(kLiteral == 1846);
static_assert(Decoder::probs_count(0, 0) == kLiteral + kLitSize);

// Position in a ring of `size` bytes `distance` bytes back from `pos`
// (1 <= distance <= size).
inline std::uint32_t back(std::uint32_t pos, std::uint32_t distance, std::uint32_t size) {
    return pos - distance + (pos < distance ? size : 0);
}

// Literal tree selected by the position's lp low bits and the previous
// byte's lc high bits (taken as 0 while nothing has been decoded).
inline std::uint32_t* literal_probs(std::uint32_t* probs, unsigned lc, std::uint32_t lp_mask,
                                    std::uint32_t processed_pos, std::uint32_t check_dic_size,
                                    const std::uint8_t* dic, std::uint32_t dic_pos,
                                    std::uint32_t dic_buf_size) {
    std::uint32_t* lit = probs + kLiteral;
    if (processed_pos != 0 || check_dic_size != 0) {
        const std::uint32_t prev = dic[(dic_pos == 0 ? dic_buf_size : dic_pos) - 1];
        lit += kLitSize * (((processed_pos & lp_mask) << lc) + (prev >> (8 - lc)));
    }
    return lit;
}

template <class Rc>
inline std::uint32_t decode_literal(Rc& rc, std::uint32_t* lit) {
    std::uint32_t sym = 1;
    do {
        sym = (sym << 1) | rc.bit_unpredictable(lit[sym]);
        sym = (sym << 1) | rc.bit_unpredictable(lit[sym]);
    } while (sym < 0x100);
    return sym & 0xFF;
}

// While the decoded bits equal those of `match_byte`, the trees at 0x100
// (match bit 0) and 0x200 (match bit 1) are used; after the first difference
// the plain tree at 0.
template <class Rc>
inline std::uint32_t decode_matched_literal(Rc& rc, std::uint32_t* lit, std::uint32_t match_byte) {
    std::uint32_t sym = 1;
    std::uint32_t offs = 0x100;
    do {
        match_byte <<= 1;
        const std::uint32_t match_bit = match_byte & offs;
        const unsigned b = rc.bit_unpredictable(lit[offs + match_bit + sym]);
        sym = (sym << 1) | b;
        offs &= b ? match_bit : ~match_bit;
    } while (sym < 0x100);
    return sym & 0xFF;
}

// Match length minus kMatchMinLen (0 .. 271).
template <class Rc>
inline std::uint32_t decode_len(Rc& rc, std::uint32_t* probs, std::uint32_t pos_state) {
    if (rc.bit(probs[kLenChoice]) == 0)
        return rc::bit_tree(rc, probs + kLenLow + (pos_state << 3), 3);
    if (rc.bit(probs[kLenChoice2]) == 0)
        return 8 + rc::bit_tree(rc, probs + kLenMid + (pos_state << 3), 3);
    return 16 + rc::bit_tree(rc, probs + kLenHigh, 8);
}

// Match distance minus 1; kEndMarkerDistance marks the end of the stream.
template <class Rc>
inline std::uint32_t decode_distance(Rc& rc, std::uint32_t* probs, std::uint32_t len) {
    const std::uint32_t slot = rc::bit_tree(rc, probs + kPosSlot + ((len < 4 ? len : 3) << 6), 6);
    if (slot < 4) return slot;
    const unsigned direct = (slot >> 1) - 1;
    std::uint32_t dist = (2 | (slot & 1)) << direct;
    if (slot < kEndPosModelIndex)
        return dist + rc::reverse_bit_tree(rc, probs + kSpecPos + dist - slot - 1, direct);
    dist += rc::direct_bits(rc, direct - kNumAlignBits) << kNumAlignBits;
    return dist + rc::reverse_bit_tree(rc, probs + kAlign, kNumAlignBits);
}

// Copies `n` (at least 1) bytes from `s` to `d` in steps of 8 that read only
// bytes already in place: `s` lies at least 8 before `d`, or the two do not
// overlap. The last step ends at n and may rewrite part of the one before
// with the same bytes.
inline void copy_in_steps(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    if (n >= 8) {
        std::uint32_t i = 0;
        do {
            std::memcpy(d + i, s + i, 8);
            i += 8;
        } while (i + 8 <= n);
        if (i != n) std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {  // here source and output never overlap
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(d, s, 2);
        std::memcpy(d + n - 2, s + n - 2, 2);
    } else {
        *d = *s;
    }
}

// Copies a match of `n` (at least 1) bytes from `s` to `d`, as a byte-by-byte
// forward copy would: where `s` lies shortly before `d` the output repeats.
inline void copy_match(std::uint8_t* d, const std::uint8_t* s, std::uint32_t n) {
    if (s < d) {
        const std::size_t dist = static_cast<std::size_t>(d - s);
        if (dist >= 8 || dist >= n) {
            copy_in_steps(d, s, n);
        } else if (dist == 1) {
            std::memset(d, *s, n);  // a run of one byte
        } else {
            do
                *d++ = *s++;
            while (--n != 0);
        }
    } else if (static_cast<std::size_t>(s - d) >= n) {
        copy_in_steps(d, s, n);  // source from the ring's previous round, clear of the output
    } else {
        std::memmove(d, s, n);  // source ahead of the output and overlapping it
    }
}

}  // namespace

const char* BadStream::what() const noexcept { return "invalid LZMA stream"; }

bool Decoder::decode_props(const std::uint8_t* data, Props& props) {
    std::uint32_t d = data[0];
    if (d >= 9 * 5 * 5) return false;
    props.lc = d % 9;
    d /= 9;
    props.lp = d % 5;
    props.pb = d / 5;
    props.dic_size = std::uint32_t{data[1]} | (std::uint32_t{data[2]} << 8) |
                     (std::uint32_t{data[3]} << 16) | (std::uint32_t{data[4]} << 24);
    if (props.dic_size < 4096) props.dic_size = 4096;
    return true;
}

Decoder::Decoder(const Props& props, std::uint32_t* probs) : props_(props), probs_(probs) {}

void Decoder::init_dic_and_state(bool init_dic, bool init_state) {
    need_flush_ = 1;
    remain_len_ = 0;
    temp_buf_size_ = 0;
    if (init_dic) {
        processed_pos_ = 0;
        check_dic_size_ = 0;
        need_init_state_ = 1;
    }
    if (init_state) need_init_state_ = 1;
}

void Decoder::init_rc(const std::uint8_t* data) {
    code_ = (std::uint32_t{data[1]} << 24) | (std::uint32_t{data[2]} << 16) |
            (std::uint32_t{data[3]} << 8) | std::uint32_t{data[4]};
    range_ = 0xFFFFFFFF;
    need_flush_ = 0;
}

void Decoder::init_state() {
    const std::size_t n = probs_count(props_.lc, props_.lp);
    for (std::size_t i = 0; i < n; ++i)
        probs_[i] = rc::kProbInit;
    reps_[0] = reps_[1] = reps_[2] = reps_[3] = 1;
    state_ = 0;
    need_init_state_ = 0;
}

// Hot loop: decodes symbols while dic_pos < limit and buf_ < buf_limit. The
// caller guarantees that the input from buf_limit on holds at least one whole
// symbol, so no input check is needed per bit. Stops after an end marker
// (remain_len_ = kMatchSpecLenStart) or with the rest of a match cut at
// `limit` in remain_len_.
void Decoder::decode_real(std::uint32_t limit, const std::uint8_t* buf_limit) {
    std::uint32_t* const probs = probs_;
    std::uint8_t* const dic = this->dic;
    const std::uint32_t dic_buf_size = this->dic_buf_size;
    // Locals throughout: stores into the dictionary may alias any member.
    const std::uint32_t pb_mask = (1u << props_.pb) - 1;
    const std::uint32_t lp_mask = (1u << props_.lp) - 1;
    const unsigned lc = props_.lc;
    const std::uint32_t check_dic_size = check_dic_size_;
    std::uint32_t state = state_;
    std::uint32_t rep0 = reps_[0];
    std::uint32_t rep1 = reps_[1];
    std::uint32_t rep2 = reps_[2];
    std::uint32_t rep3 = reps_[3];
    std::uint32_t processed_pos = processed_pos_;
    std::uint32_t dic_pos = this->dic_pos;
    rc::Decoder rc{range_, code_, buf_};
    std::uint32_t len = 0;

    do {
        const std::uint32_t pos_state = processed_pos & pb_mask;
        if (rc.bit(probs[kIsMatch + (state << kNumPosBitsMax) + pos_state]) == 0) {
            std::uint32_t* lit = literal_probs(probs, lc, lp_mask, processed_pos, check_dic_size,
                                               dic, dic_pos, dic_buf_size);
            std::uint32_t byte;
            if (state < kNumLitStates) {
                byte = decode_literal(rc, lit);
                state -= state < 4 ? state : 3;
            } else {
                byte = decode_matched_literal(rc, lit, dic[back(dic_pos, rep0, dic_buf_size)]);
                state -= state < 10 ? 3 : 6;
            }
            dic[dic_pos++] = static_cast<std::uint8_t>(byte);
            ++processed_pos;
            continue;
        }

        std::uint32_t* len_probs;
        if (rc.bit(probs[kIsRep + state]) == 0) {
            state += kNumStates;  // marks a new distance to decode below
            len_probs = probs + kLenCoder;
        } else {
            if (processed_pos == 0 && check_dic_size == 0) throw BadStream();
            if (rc.bit(probs[kIsRepG0 + state]) == 0) {
                if (rc.bit(probs[kIsRep0Long + (state << kNumPosBitsMax) + pos_state]) == 0) {
                    dic[dic_pos] = dic[back(dic_pos, rep0, dic_buf_size)];
                    ++dic_pos;
                    ++processed_pos;
                    state = state < kNumLitStates ? 9 : 11;
                    continue;
                }
            } else {
                std::uint32_t dist;
                if (rc.bit(probs[kIsRepG1 + state]) == 0) {
                    dist = rep1;
                } else {
                    if (rc.bit(probs[kIsRepG2 + state]) == 0) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            state = state < kNumLitStates ? 8 : 11;
            len_probs = probs + kRepLenCoder;
        }

        len = decode_len(rc, len_probs, pos_state);
        if (state >= kNumStates) {
            const std::uint32_t distance = decode_distance(rc, probs, len);
            if (distance == kEndMarkerDistance) {
                len = kMatchSpecLenStart;
                state -= kNumStates;
                break;
            }
            // The distance must reach decoded data inside both the window and the
            // caller's buffer.
            if (distance >= (check_dic_size == 0 ? processed_pos : check_dic_size) ||
                distance >= dic_buf_size)
                throw BadStream();
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            rep0 = distance + 1;
            state = state < kNumStates + kNumLitStates ? kNumLitStates : kNumLitStates + 3;
        }
        len += kMatchMinLen;
        if (dic_pos == limit) throw BadStream();

        const std::uint32_t room = limit - dic_pos;
        std::uint32_t cur = len < room ? len : room;
        std::uint32_t pos = back(dic_pos, rep0, dic_buf_size);
        processed_pos += cur;
        len -= cur;
        if (pos + cur <= dic_buf_size) {
            std::uint8_t* d = dic + dic_pos;
            const std::uint8_t* s = dic + pos;
            dic_pos += cur;
            copy_match(d, s, cur);
        } else {
            do {
                dic[dic_pos++] = dic[pos];
                if (++pos == dic_buf_size) pos = 0;
            } while (--cur != 0);
        }
    } while (dic_pos < limit && rc.buf < buf_limit);

    rc.normalize();
    buf_ = rc.buf;
    range_ = rc.range;
    code_ = rc.code;
    remain_len_ = len;
    this->dic_pos = dic_pos;
    processed_pos_ = processed_pos;
    reps_[0] = rep0;
    reps_[1] = rep1;
    reps_[2] = rep2;
    reps_[3] = rep3;
    state_ = state;
}

// Runs the hot loop in steps that end where the decoded size first reaches
// the window size, from where distances are checked against the window.
void Decoder::decode_real2(std::uint32_t limit, const std::uint8_t* buf_limit) {
    do {
        std::uint32_t limit2 = limit;
        if (check_dic_size_ == 0) {
            const std::uint32_t rem = props_.dic_size - processed_pos_;
            if (limit - dic_pos > rem) limit2 = dic_pos + rem;
        }
        decode_real(limit2, buf_limit);
        if (processed_pos_ >= props_.dic_size) check_dic_size_ = props_.dic_size;
        write_rem(limit);
    } while (dic_pos < limit && buf_ < buf_limit && remain_len_ < kMatchSpecLenStart);
}

// Decodes one symbol from `in_size` bytes without changing any state, to learn
// whether the bytes hold it whole and what kind it is.
Decoder::Dry Decoder::try_dummy(const std::uint8_t* buf, std::size_t in_size) const {
    rc::DryDecoder rc{range_, code_, buf, buf + in_size};
    std::uint32_t* const probs = probs_;
    const std::uint32_t state = state_;
    const std::uint32_t pos_state = processed_pos_ & ((1u << props_.pb) - 1);
    Dry kind;
    if (rc.bit(probs[kIsMatch + (state << kNumPosBitsMax) + pos_state]) == 0) {
        std::uint32_t* lit = literal_probs(probs, props_.lc, (1u << props_.lp) - 1, processed_pos_,
                                           check_dic_size_, dic, dic_pos, dic_buf_size);
        if (state < kNumLitStates)
            decode_literal(rc, lit);
        else
            decode_matched_literal(rc, lit, dic[back(dic_pos, reps_[0], dic_buf_size)]);
        kind = Dry::literal;
    } else if (rc.bit(probs[kIsRep + state]) == 0) {
        decode_distance(rc, probs, decode_len(rc, probs + kLenCoder, pos_state));
        kind = Dry::match;
    } else {
        kind = Dry::rep;
        if (rc.bit(probs[kIsRepG0 + state]) == 0) {
            if (rc.bit(probs[kIsRep0Long + (state << kNumPosBitsMax) + pos_state]) == 0)
                return rc.complete() ? kind : Dry::short_input;
        } else if (rc.bit(probs[kIsRepG1 + state]) != 0) {
            rc.bit(probs[kIsRepG2 + state]);
        }
        decode_len(rc, probs + kRepLenCoder, pos_state);
    }
    return rc.complete() ? kind : Dry::short_input;
}

// Continues a match that an earlier call cut at its output limit.
void Decoder::write_rem(std::uint32_t limit) {
    if (remain_len_ == 0 || remain_len_ >= kMatchSpecLenStart) return;
    std::uint32_t len = remain_len_;
    if (limit - dic_pos < len) len = limit - dic_pos;
    if (check_dic_size_ == 0 && props_.dic_size - processed_pos_ <= len)
        check_dic_size_ = props_.dic_size;
    processed_pos_ += len;
    remain_len_ -= len;
    std::uint32_t pos = back(dic_pos, reps_[0], dic_buf_size);
    while (len-- != 0) {
        dic[dic_pos++] = dic[pos];
        if (++pos == dic_buf_size) pos = 0;
    }
}

void Decoder::update_with_uncompressed(const std::uint8_t* src, std::uint32_t size) {
    std::memcpy(dic + dic_pos, src, size);
    dic_pos += size;
    if (check_dic_size_ == 0 && props_.dic_size - processed_pos_ <= size)
        check_dic_size_ = props_.dic_size;
    processed_pos_ += size;
}

void Decoder::decode_to_dic(std::uint32_t dic_limit, const std::uint8_t* src, std::size_t& src_len,
                            FinishMode finish_mode, Status& status) {
    assert(dic_pos <= dic_limit && dic_limit <= dic_buf_size);
    std::size_t in_size = src_len;
    src_len = 0;
    write_rem(dic_limit);
    status = Status::not_specified;

    while (remain_len_ != kMatchSpecLenStart) {
        if (need_flush_) {
            while (in_size > 0 && temp_buf_size_ < rc::kInitBytes) {
                temp_buf_[temp_buf_size_++] = *src++;
                ++src_len;
                --in_size;
            }
            if (temp_buf_size_ < rc::kInitBytes) {
                status = Status::needs_more_input;
                return;
            }
            if (temp_buf_[0] != 0) throw BadStream();
            init_rc(temp_buf_);
            temp_buf_size_ = 0;
        }

        bool check_end_mark_now = false;
        if (dic_pos >= dic_limit) {
            if (remain_len_ == 0 && code_ == 0) {
                status = Status::maybe_finished_without_mark;
                return;
            }
            if (finish_mode == FinishMode::any) {
                status = Status::not_finished;
                return;
            }
            if (remain_len_ != 0) throw BadStream();
            check_end_mark_now = true;  // only an end marker may follow
        }

        if (need_init_state_) init_state();

        if (temp_buf_size_ == 0) {
            // Fast path straight from the input, leaving the last 20 bytes (or an
            // end-marker test) to the careful path below.
            const std::uint8_t* buf_limit;
            if (in_size < kRequiredInputMax || check_end_mark_now) {
                const std::size_t look = in_size < kRequiredInputMax ? in_size : kRequiredInputMax;
                const Dry dry = try_dummy(src, look);
                if (dry == Dry::short_input) {
                    assert(look == in_size);
                    std::memcpy(temp_buf_, src, look);
                    temp_buf_size_ = static_cast<std::uint32_t>(look);
                    src_len += look;
                    status = Status::needs_more_input;
                    return;
                }
                if (check_end_mark_now && dry != Dry::match) throw BadStream();
                buf_limit = src;  // one symbol
            } else {
                buf_limit = src + in_size - kRequiredInputMax;
            }
            buf_ = src;
            decode_real2(dic_limit, buf_limit);
            const std::size_t processed = static_cast<std::size_t>(buf_ - src);
            src_len += processed;
            src += processed;
            in_size -= processed;
        } else {
            // A symbol started in an earlier call: complete it in the look-ahead.
            const std::uint32_t held = temp_buf_size_;
            std::uint32_t rem = held;
            std::size_t look_ahead = 0;
            while (rem < kRequiredInputMax && look_ahead < in_size)
                temp_buf_[rem++] = src[look_ahead++];
            temp_buf_size_ = rem;
            if (rem < kRequiredInputMax || check_end_mark_now) {
                const Dry dry = try_dummy(temp_buf_, rem);
                if (dry == Dry::short_input) {
                    src_len += look_ahead;
                    status = Status::needs_more_input;
                    return;
                }
                if (check_end_mark_now && dry != Dry::match) throw BadStream();
            }
            buf_ = temp_buf_;
            decode_real2(dic_limit, buf_);
            // The symbol needed more than the bytes held before (else it would have
            // been decoded then), so it consumed some of the new ones.
            const std::uint32_t used = static_cast<std::uint32_t>(buf_ - temp_buf_);
            assert(used > held && used <= rem);
            look_ahead -= rem - used;
            src_len += look_ahead;
            src += look_ahead;
            in_size -= look_ahead;
            temp_buf_size_ = 0;
        }
    }

    if (code_ != 0) throw BadStream();
    status = Status::finished_with_mark;
}

}  // namespace lzma
