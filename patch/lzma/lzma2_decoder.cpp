#include "patch/lzma/lzma2_decoder.h"

#include <stdexcept>

namespace lzma {

namespace {

constexpr std::uint32_t kLcLpMax = 4;
constexpr std::uint8_t kControlCopyResetDic = 1;

std::uint32_t checked_dic_size(std::uint8_t prop) {
    if (prop > 40) throw std::invalid_argument("prop");
    return prop == 40 ? 0xFFFFFFFF : (2u | (prop & 1u)) << (prop / 2 + 11);
}

}  // namespace

std::uint32_t Lzma2Decoder::dic_size_from_prop(std::uint8_t prop) { return checked_dic_size(prop); }

Lzma2Decoder::Lzma2Decoder(std::uint8_t prop)
    : Decoder(Props{4, 0, 0, checked_dic_size(prop)}, nullptr),
      probs_storage_(probs_count(kLcLpMax, 0)) {
    probs_ = probs_storage_.data();
}

Lzma2Decoder::State Lzma2Decoder::update_state(std::uint8_t b) {
    switch (chunk_state_) {
        case State::control:
            control_ = b;
            if (b == 0) return State::finished;
            if (uncompressed_chunk()) {
                if (b > 2) return State::error;
                unpack_size_ = 0;
            } else {
                unpack_size_ = std::uint32_t{b & 0x1Fu} << 16;
            }
            return State::unpack0;
        case State::unpack0: unpack_size_ |= std::uint32_t{b} << 8; return State::unpack1;
        case State::unpack1:
            unpack_size_ |= b;
            ++unpack_size_;
            return uncompressed_chunk() ? State::data : State::pack0;
        case State::pack0: pack_size_ = std::uint32_t{b} << 8; return State::pack1;
        case State::pack1:
            pack_size_ |= b;
            ++pack_size_;
            if (((control_ >> 5) & 3) >= 2) return State::prop;
            return need_props_ ? State::error : State::data;
        case State::prop: {
            if (b >= 9 * 5 * 5) return State::error;
            const std::uint32_t lc = b % 9;
            const std::uint32_t lp = (b / 9) % 5;
            if (lc + lp > kLcLpMax) return State::error;
            props_.lc = lc;
            props_.lp = lp;
            props_.pb = b / 45;
            need_props_ = 0;
            return State::data;
        }
        default: return State::error;
    }
}

void Lzma2Decoder::decode_to_dic(std::uint32_t dic_limit, const std::uint8_t* src,
                                 std::size_t& src_len, FinishMode finish_mode, Status& status) {
    const std::size_t in_size = src_len;
    src_len = 0;
    status = Status::not_specified;

    while (chunk_state_ != State::finished) {
        const std::uint32_t start_pos = dic_pos;
        if (chunk_state_ == State::error) throw BadStream();
        if (start_pos == dic_limit && finish_mode == FinishMode::any) {
            status = Status::not_finished;
            return;
        }
        if (chunk_state_ != State::data && chunk_state_ != State::data_cont) {
            if (src_len == in_size) {
                status = Status::needs_more_input;
                return;
            }
            chunk_state_ = update_state(src[src_len++]);
            continue;
        }

        std::uint32_t out_room = dic_limit - start_pos;
        std::size_t in_room = in_size - src_len;
        FinishMode chunk_finish = FinishMode::any;
        if (unpack_size_ <= out_room) {
            out_room = unpack_size_;
            chunk_finish = FinishMode::end;
        }

        if (uncompressed_chunk()) {
            if (src_len == in_size) {
                status = Status::needs_more_input;
                return;
            }
            if (chunk_state_ == State::data) {
                const bool init_dic = control_ == kControlCopyResetDic;
                if (init_dic) {
                    need_props_ = 1;
                    need_state_reset_ = 1;
                } else if (need_dic_reset_) {
                    chunk_state_ = State::error;
                    throw BadStream();
                }
                need_dic_reset_ = 0;
                init_dic_and_state(init_dic, false);
            }
            if (in_room > out_room) in_room = out_room;
            if (in_room == 0) {
                chunk_state_ = State::error;
                throw BadStream();
            }
            const auto n = static_cast<std::uint32_t>(in_room);
            update_with_uncompressed(src + src_len, n);
            src_len += n;
            unpack_size_ -= n;
            chunk_state_ = unpack_size_ == 0 ? State::control : State::data_cont;
            continue;
        }

        if (chunk_state_ == State::data) {
            const unsigned mode = (control_ >> 5) & 3;
            const bool init_dic = mode == 3;
            const bool init_state = mode > 0;
            if ((!init_dic && need_dic_reset_) || (!init_state && need_state_reset_)) {
                chunk_state_ = State::error;
                throw BadStream();
            }
            init_dic_and_state(init_dic, init_state);
            need_dic_reset_ = 0;
            need_state_reset_ = 0;
            chunk_state_ = State::data_cont;
        }
        if (in_room > pack_size_) in_room = pack_size_;
        try {
            Decoder::decode_to_dic(start_pos + out_room, src + src_len, in_room, chunk_finish,
                                   status);
        } catch (const BadStream&) {
            chunk_state_ = State::error;
            throw;
        }
        src_len += in_room;
        pack_size_ -= static_cast<std::uint32_t>(in_room);
        const std::uint32_t produced = dic_pos - start_pos;
        unpack_size_ -= produced;
        if (status == Status::needs_more_input) return;
        if (in_room == 0 && produced == 0) {
            if (status != Status::maybe_finished_without_mark || unpack_size_ != 0 ||
                pack_size_ != 0) {
                chunk_state_ = State::error;
                throw BadStream();
            }
            chunk_state_ = State::control;
        }
        if (status == Status::maybe_finished_without_mark) status = Status::not_finished;
    }
    status = Status::finished_with_mark;
}

}  // namespace lzma
