// libFuzzer target: LZMA2 streams through a dictionary ring, as "lzma2_p"
// items are decoded. Input: property byte, portion selector, stream.
// Each input is decoded twice, in one piece and in small portions; both must
// agree (resumable decoding must not change the result).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "patch/lzma/lzma2_decoder.h"

namespace {

constexpr std::uint32_t kMaxRing = 256u << 10;  // smaller than the window for large properties
constexpr std::size_t kMaxOutput = 512u << 10;

struct Outcome {
    bool bad = false;
    lzma::Status status = lzma::Status::not_specified;
    std::string out;
};

Outcome decode(std::uint8_t prop, const std::uint8_t* in, std::size_t size, std::size_t in_step,
               std::uint32_t out_step) {
    Outcome r;
    lzma::Lzma2Decoder dec(prop);
    const std::uint32_t ring_size = dec.dic_size() < kMaxRing ? dec.dic_size() : kMaxRing;
    std::vector<std::uint8_t> ring(ring_size);
    dec.dic = ring.data();
    dec.dic_buf_size = ring_size;
    dec.dic_pos = 0;
    std::size_t pos = 0;
    try {
        while (r.out.size() < kMaxOutput) {
            if (dec.dic_pos == ring_size) dec.dic_pos = 0;
            const std::uint32_t start = dec.dic_pos;
            std::uint32_t room = ring_size - start;
            if (room > out_step) room = out_step;
            if (room > kMaxOutput - r.out.size())
                room = static_cast<std::uint32_t>(kMaxOutput - r.out.size());
            std::size_t n = size - pos < in_step ? size - pos : in_step;
            dec.decode_to_dic(start + room, in + pos, n, lzma::FinishMode::any, r.status);
            if (n > size - pos || dec.dic_pos < start || dec.dic_pos > start + room)
                std::abort();  // consumed or produced more than offered
            pos += n;
            r.out.append(reinterpret_cast<const char*>(ring.data()) + start, dec.dic_pos - start);
            if (r.status == lzma::Status::finished_with_mark) break;
            if (n == 0 && dec.dic_pos == start) break;
        }
    } catch (const lzma::BadStream&) { r.bad = true; }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t prop = data[0];
    if (prop > 40) {
        try {
            lzma::Lzma2Decoder dec(prop);
            std::abort();
        } catch (const std::invalid_argument&) {}
        return 0;
    }
    const std::size_t in_step = 1 + (data[1] & 0x0F);
    const std::uint32_t out_step = 1 + (data[1] >> 4) * 97;
    const Outcome whole = decode(prop, data + 2, size - 2, SIZE_MAX, UINT32_MAX);
    const Outcome parts = decode(prop, data + 2, size - 2, in_step, out_step);
    if (whole.bad != parts.bad) std::abort();
    if (!whole.bad && (whole.out != parts.out || whole.status != parts.status)) std::abort();
    return 0;
}
