#include "patch/lzma/zip_unlzma.h"

#include <vector>

#include <boost/system/error_code.hpp>

#include "patch/codec_memory.h"
#include "patch/lzma/decoder.h"

namespace patch {

namespace {

constexpr std::size_t kHeaderSize = 4 + lzma::Decoder::kPropsSize;

// The most output one input byte can carry: the cheapest symbol, a rep match
// of 273 bytes, takes 14 binary decisions of at least log2(2048/2017) bits
// each, which bounds the ratio near 7090 (xz reaches 7070 on zeros).
constexpr std::uint64_t kMaxExpansion = 8192;

}  // namespace

const char* zip_unlzma(std::string& entry, std::uint32_t uncompressed_size,
                       boost::system::error_code& ec) {
    ec = boost::system::error_code(0, boost::system::system_category());
    if (entry.size() < kHeaderSize) return "lzma.header_size";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.data());
    const unsigned props_size = bytes[2] | (unsigned{bytes[3]} << 8);
    if (props_size != lzma::Decoder::kPropsSize) return "lzma.props_size";
    lzma::Props props;
    if (!lzma::Decoder::decode_props(bytes + 4, props)) return "lzma.props";

    std::size_t in_len = entry.size() - kHeaderSize;
    // A size the data cannot reach is refused before it is allocated.
    if (uncompressed_size > (std::uint64_t{in_len} + 8) * kMaxExpansion) return "lzma.eof";

    // The whole output is the dictionary: no wrap-around. It grows as it
    // fills; only the last portion, up to the stated size, must end there.
    std::string out(first_output_size(in_len, uncompressed_size), '\0');
    std::vector<std::uint32_t> probs(lzma::Decoder::probs_count(props.lc, props.lp));
    lzma::Decoder decoder(props, probs.data());
    decoder.dic_pos = 0;
    decoder.init_dic_and_state(true, true);

    const std::uint8_t* src = bytes + kHeaderSize;
    lzma::Status status = lzma::Status::not_specified;
    try {
        for (;;) {
            decoder.dic = reinterpret_cast<std::uint8_t*>(out.data());
            decoder.dic_buf_size = static_cast<std::uint32_t>(out.size());
            const std::uint32_t limit = decoder.dic_buf_size;
            std::size_t consumed = in_len;
            decoder.decode_to_dic(
                limit, src, consumed,
                limit == uncompressed_size ? lzma::FinishMode::end : lzma::FinishMode::any, status);
            src += consumed;
            in_len -= consumed;
            // Short of the limit: the input ran out or an end marker came.
            if (limit == uncompressed_size || decoder.dic_pos != limit) break;
            out.resize(next_output_size(out.size(), uncompressed_size));
        }
    } catch (const lzma::BadStream&) { return "lzma.bad_stream"; }
    // An end marker before the stated size also means the data ended early.
    if (status == lzma::Status::needs_more_input || decoder.dic_pos != uncompressed_size)
        return "lzma.eof";
    entry.swap(out);
    return nullptr;
}

}  // namespace patch
