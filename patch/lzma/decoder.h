// LZMA decoder, decoding into a caller-owned dictionary.
//
// Properties (5 bytes): byte 0 = lc + 9 * lp + 45 * pb (below 225), bytes 1-4
// the dictionary size, little-endian (at least 4096 is used).
//
// The data is one range-coded stream (see range_decoder.h) of symbols:
//   literal   one byte; its tree is chosen by the lp low bits of the position
//             and the lc high bits of the previous byte. After a match the
//             byte at distance rep0 steers the first bits ("matched literal").
//   match     a length (2..273) then a distance: a 6-bit slot chosen by the
//             length, then for slots 4..13 reverse-tree bits, for slots 14..63
//             direct bits and 4 reverse-tree "align" bits. The distance
//             0xFFFFFFFF is the end marker.
//   rep match a length and one of the four last distances; "short rep" is one
//             byte at rep0.
// Which symbol comes next is coded with bits chosen by a 12-state machine of
// the recent symbol kinds and the pb low bits of the position.
//
// The decoder is resumable: a call stops at the output limit (a match cut
// there is finished by the next call) or when the input may not hold a whole
// symbol; up to 20 bytes then wait in a look-ahead buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

namespace lzma {

// Data error in an LZMA or LZMA2 stream.
class BadStream : public std::exception {
public:
    const char* what() const noexcept override;
};

enum class Status : int {
    not_specified = 0,
    finished_with_mark = 1,
    not_finished = 2,  // output limit reached, or more output can follow
    needs_more_input = 3,
    maybe_finished_without_mark = 4,
};

enum class FinishMode : int {
    any = 0,  // stop anywhere; the limit may cut the stream
    end = 1,  // the stream must end at the output limit
};

struct Props {
    std::uint32_t lc = 0;
    std::uint32_t lp = 0;
    std::uint32_t pb = 0;
    std::uint32_t dic_size = 0;
};

class Decoder {
public:
    static constexpr unsigned kPropsSize = 5;
    static constexpr unsigned kRequiredInputMax = 20;
    static constexpr std::uint32_t kMatchSpecLenStart = 274;

    // Number of probabilities for the given literal context sizes.
    static constexpr std::size_t probs_count(std::uint32_t lc, std::uint32_t lp) {
        return 1846 + (std::size_t{768} << (lc + lp));
    }

    // False when byte 0 is 225 or more.
    static bool decode_props(const std::uint8_t* data, Props& props);

    // `probs` must hold probs_count(props.lc, props.lp) entries and outlive the
    // decoder. The dictionary is set by the caller before decoding.
    Decoder(const Props& props, std::uint32_t* probs);

    void init_dic_and_state(bool init_dic, bool init_state);

    // Decodes into dic[dic_pos .. dic_limit) (dic_pos <= dic_limit <=
    // dic_buf_size). On return `src_len` holds the bytes consumed. Throws
    // BadStream on a data error.
    void decode_to_dic(std::uint32_t dic_limit, const std::uint8_t* src, std::size_t& src_len,
                       FinishMode finish_mode, Status& status);

    // Dictionary: a buffer owned by the caller, used as a ring. The caller may
    // move dic_pos back to 0 between calls once it has reached dic_buf_size.
    std::uint8_t* dic = nullptr;
    std::uint32_t dic_buf_size = 0;
    std::uint32_t dic_pos = 0;

protected:
    enum class Dry { short_input, literal, match, rep };

    void init_rc(const std::uint8_t* data);
    void init_state();
    void decode_real2(std::uint32_t limit, const std::uint8_t* buf_limit);
    void decode_real(std::uint32_t limit, const std::uint8_t* buf_limit);
    Dry try_dummy(const std::uint8_t* buf, std::size_t in_size) const;
    void write_rem(std::uint32_t limit);
    // Copies bytes of an uncompressed LZMA2 chunk into the dictionary.
    void update_with_uncompressed(const std::uint8_t* src, std::uint32_t size);

    Props props_;
    std::uint32_t* probs_;
    const std::uint8_t* buf_ = nullptr;
    std::uint32_t range_ = 0;
    std::uint32_t code_ = 0;
    std::uint32_t processed_pos_ = 0;
    std::uint32_t check_dic_size_ = 0;
    std::uint32_t state_ = 0;
    std::uint32_t reps_[4] = {1, 1, 1, 1};
    std::uint32_t remain_len_ = 0;
    std::uint8_t need_flush_ = 1;       // the range coder still needs its 5 bytes
    std::uint8_t need_init_state_ = 1;  // state and probabilities need initialising
    std::uint32_t temp_buf_size_ = 0;
    std::uint8_t temp_buf_[kRequiredInputMax];
};

}  // namespace lzma
