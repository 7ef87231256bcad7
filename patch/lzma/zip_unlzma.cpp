#include "patch/lzma/zip_unlzma.h"

#include <vector>

#include <boost/system/error_code.hpp>

#include "patch/lzma/decoder.h"

namespace patch {

namespace {
constexpr std::size_t kHeaderSize = 4 + lzma::Decoder::kPropsSize;
}

const char* zip_unlzma(std::string& entry, std::uint32_t uncompressed_size,
                       boost::system::error_code& ec) {
  ec = boost::system::error_code(0, boost::system::system_category());
  if (entry.size() < kHeaderSize)
    return "lzma.header_size";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.data());
  const unsigned props_size = bytes[2] | (unsigned{bytes[3]} << 8);
  if (props_size != lzma::Decoder::kPropsSize)
    return "lzma.props_size";
  lzma::Props props;
  if (!lzma::Decoder::decode_props(bytes + 4, props))
    return "lzma.props";

  // The whole output is the dictionary: no wrap-around.
  std::string out(uncompressed_size, '\0');
  std::vector<std::uint32_t> probs(lzma::Decoder::probs_count(props.lc, props.lp));
  lzma::Decoder decoder(props, probs.data());
  decoder.dic = reinterpret_cast<std::uint8_t*>(out.data());
  decoder.dic_buf_size = uncompressed_size;
  decoder.dic_pos = 0;
  decoder.init_dic_and_state(true, true);

  std::size_t in_len = entry.size() - kHeaderSize;
  lzma::Status status = lzma::Status::not_specified;
  try {
    decoder.decode_to_dic(uncompressed_size, bytes + kHeaderSize, in_len, lzma::FinishMode::end,
                          status);
  } catch (const lzma::BadStream&) {
    return "lzma.bad_stream";
  }
  // An end marker before the stated size also means the data ended early.
  if (status == lzma::Status::needs_more_input || decoder.dic_pos != uncompressed_size)
    return "lzma.eof";
  entry.swap(out);
  return nullptr;
}

}  // namespace patch
