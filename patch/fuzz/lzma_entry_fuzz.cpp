// libFuzzer target: zip LZMA entries (method 14). Input: 3 bytes of
// uncompressed size (little-endian, low 22 bits used), then the entry. The
// result must be one of the entry keys, and must agree with the decoder run
// in small portions.

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "patch/lzma/decoder.h"
#include "patch/lzma/zip_unlzma.h"

namespace {

// Up to 4 MiB of output: past the entry's first buffer, so its growth is compared too.
constexpr std::uint32_t kMaxSizeMask = (1u << 22) - 1;

// The key the same data gets when decoded a few bytes at a time.
const char* decode_in_portions(const std::string& entry, std::uint32_t size, std::string& out) {
    lzma::Props props;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.data());
    if (!lzma::Decoder::decode_props(bytes + 4, props)) return "lzma.props";
    std::vector<std::uint32_t> probs(lzma::Decoder::probs_count(props.lc, props.lp));
    lzma::Decoder dec(props, probs.data());
    out.assign(size, '\0');
    dec.dic = reinterpret_cast<std::uint8_t*>(out.data());
    dec.dic_buf_size = size;
    dec.init_dic_and_state(true, true);
    std::size_t pos = 9;
    lzma::Status status = lzma::Status::not_specified;
    try {
        for (;;) {
            const std::uint32_t limit = size - dec.dic_pos > 5 ? dec.dic_pos + 5 : size;
            std::size_t n = entry.size() - pos < 3 ? entry.size() - pos : 3;
            const std::uint32_t start = dec.dic_pos;
            dec.decode_to_dic(limit, bytes + pos, n,
                              limit == size ? lzma::FinishMode::end : lzma::FinishMode::any,
                              status);
            pos += n;
            if (status == lzma::Status::finished_with_mark ||
                (status == lzma::Status::maybe_finished_without_mark && dec.dic_pos == size))
                break;
            if (n == 0 && dec.dic_pos == start) break;
        }
    } catch (const lzma::BadStream&) { return "lzma.bad_stream"; }
    if (status == lzma::Status::needs_more_input || dec.dic_pos != size) return "lzma.eof";
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::uint32_t out_size =
        (data[0] | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16)) & kMaxSizeMask;
    const std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);
    std::string entry = input;
    boost::system::error_code ec(1, boost::system::generic_category());
    const char* key = patch::zip_unlzma(entry, out_size, ec);
    if (ec.value() != 0 || ec.category() != boost::system::system_category()) std::abort();
    static const char* const keys[] = {"lzma.header_size", "lzma.props_size", "lzma.props",
                                       "lzma.eof", "lzma.bad_stream"};
    if (key == nullptr) {
        if (entry.size() != out_size) std::abort();
    } else {
        bool known = false;
        for (const char* k : keys)
            known = known || std::strcmp(k, key) == 0;
        if (!known || entry != input) std::abort();
    }
    // Portion-wise decoding where the entry's decoder ran: not for header
    // errors, nor for sizes above 8192 bytes per data byte, which the entry
    // refuses unread.
    if (key == nullptr || std::strcmp(key, "lzma.bad_stream") == 0 ||
        (std::strcmp(key, "lzma.eof") == 0 &&
         std::uint64_t{out_size} <= (input.size() - 9 + 8) * 8192ull)) {
        std::string out;
        const char* again = decode_in_portions(input, out_size, out);
        if ((key == nullptr) != (again == nullptr) || (key && std::strcmp(key, again) != 0))
            std::abort();
        if (key == nullptr && out != entry) std::abort();
    }
    return 0;
}
