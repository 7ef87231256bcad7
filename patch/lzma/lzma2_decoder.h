// LZMA2 decoder: a chunked framing of LZMA data sharing one dictionary.
//
// Dictionary property byte p (0..40): size (2 | (p & 1)) << (p / 2 + 11),
// 0xFFFFFFFF for 40.
//
// The stream is a sequence of chunks, each starting with a control byte:
//   0x00        end of stream
//   0x01        uncompressed chunk, dictionary reset
//   0x02        uncompressed chunk, no reset
//   0x03..0x7F  invalid
//   0x80..0xFF  LZMA chunk; bits 0-4 are bits 16-20 of (unpacked size - 1),
//               bits 5-6 the reset: 0 none, 1 state, 2 state and new
//               properties, 3 state, new properties and dictionary
// then (unpacked size - 1) in 2 bytes, big-endian; for an LZMA chunk
// (packed size - 1) in 2 bytes, big-endian, and with new properties one
// lc/lp/pb byte (lc + lp <= 4). An uncompressed chunk's bytes follow as they
// are; an LZMA chunk holds LZMA data whose range coder restarts at every chunk.
// The first chunk must reset the dictionary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patch/lzma/decoder.h"

namespace lzma {

class Lzma2Decoder : public Decoder {
public:
    // Throws std::invalid_argument("prop") for a property above 40.
    explicit Lzma2Decoder(std::uint8_t prop);
    Lzma2Decoder(const Lzma2Decoder&) = delete;
    Lzma2Decoder& operator=(const Lzma2Decoder&) = delete;

    static std::uint32_t dic_size_from_prop(std::uint8_t prop);

    std::uint32_t dic_size() const { return props_.dic_size; }

    // Same contract as Decoder::decode_to_dic, over LZMA2 chunks.
    void decode_to_dic(std::uint32_t dic_limit, const std::uint8_t* src, std::size_t& src_len,
                       FinishMode finish_mode, Status& status);

private:
    enum class State : std::uint8_t {
        control,
        unpack0,
        unpack1,
        pack0,
        pack1,
        prop,
        data,
        data_cont,
        finished,
        error,
    };

    State update_state(std::uint8_t b);
    bool uncompressed_chunk() const { return (control_ & 0x80) == 0; }

    // Allocated once for the largest lc + lp, so property changes never allocate.
    std::vector<std::uint32_t> probs_storage_;
    std::uint32_t pack_size_ = 0;
    std::uint32_t unpack_size_ = 0;
    State chunk_state_ = State::control;
    std::uint8_t control_ = 0;
    std::uint8_t need_dic_reset_ = 1;
    std::uint8_t need_state_reset_ = 1;
    std::uint8_t need_props_ = 1;
};

}  // namespace lzma
