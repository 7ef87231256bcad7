// The streamed item kinds: "bz2" and "lzma2_p" decode straight into the
// target's new file through a fixed buffer (4096 bytes for bzip2, a ring as
// long as the LZMA2 dictionary), so a decoded file is never held whole.

#include "patch/item.h"

#include "patch/bz2_error.h"
#include "patch/lzma/lzma2_decoder.h"

#include <bzlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace patch {

namespace {

boost::system::error_code bz2_code(int result) { return bz2::make_error_code(result); }

boost::system::error_code system_zero() { return {0, boost::system::system_category()}; }

const char* decode_bz2(os::FileHandle& file, const std::string& item,
                       boost::system::error_code& ec) {
    bz_stream stream;
    std::memset(&stream, 0, sizeof stream);
    int result = BZ2_bzDecompressInit(&stream, 0, 0);
    if (result != BZ_OK) {
        ec = bz2_code(result);
        return "bz2.open";
    }
    // libbz2 does not write through next_in; the cast only fits its API.
    stream.next_in = const_cast<char*>(item.data());
    stream.avail_in = static_cast<unsigned>(item.size());
    ec = system_zero();
    const char* key = nullptr;
    char out[4096];
    do {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        result = BZ2_bzDecompress(&stream);
        ec = bz2_code(result);
        if (result != BZ_OK && result != BZ_STREAM_END) {
            key = "unpack";
            break;
        }
        auto produced = static_cast<std::uint32_t>(sizeof out - stream.avail_out);
        if (!file.write_all(out, produced, ec)) {
            key = "file.write";
            break;
        }
        // Input used up before the end of the stream: nothing more can come.
        if (result == BZ_OK && produced == 0) {
            key = "unpack";
            break;
        }
    } while (result != BZ_STREAM_END);
    BZ2_bzDecompressEnd(&stream);
    return key;
}

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

}  // namespace

const char* write_bz2_item(const std::wstring& target, const std::string& item,
                           std::uint32_t new_file_mode, boost::system::error_code& ec) {
    return write_new_content(target, new_file_mode, ec,
                             [&](os::FileHandle& file) { return decode_bz2(file, item, ec); });
}

const char* decode_lzma2_to_file(os::FileHandle& file, const std::uint8_t* stream,
                                 std::size_t length, std::uint8_t prop,
                                 boost::system::error_code& ec) {
    lzma::Lzma2Decoder decoder(prop);
    std::uint32_t ring_size = decoder.dic_size();
    // calloc hands out untouched zero pages: a large dictionary costs only
    // what the stream actually fills.
    std::unique_ptr<std::uint8_t, FreeDeleter> ring(
        static_cast<std::uint8_t*>(std::calloc(ring_size, 1)));
    if (!ring) throw std::bad_alloc();
    decoder.dic = ring.get();
    decoder.dic_buf_size = ring_size;
    decoder.dic_pos = 0;

    lzma::Status status = lzma::Status::not_specified;
    while (true) {
        if (decoder.dic_pos == ring_size) decoder.dic_pos = 0;
        std::uint32_t from = decoder.dic_pos;
        std::size_t consumed = length;
        decoder.decode_to_dic(ring_size, stream, consumed, lzma::FinishMode::any, status);
        stream += consumed;
        length -= consumed;
        if (decoder.dic_pos == from) break;
        if (!file.write_all(ring.get() + from, decoder.dic_pos - from, ec)) return "file.write";
        if (length == 0) break;
    }
    return status == lzma::Status::needs_more_input ? "lzma.incomplete" : nullptr;
}

namespace {

const char* decode_lzma2_item(os::FileHandle& file, const std::string& item,
                              boost::system::error_code& ec) {
    ec = system_zero();
    if (item.size() < 2) return nullptr;
    auto bytes = reinterpret_cast<const std::uint8_t*>(item.data());
    try {
        return decode_lzma2_to_file(file, bytes + 1, item.size() - 1, bytes[0], ec);
    } catch (const lzma::BadStream&) {
        ec = system_zero();
        return "lzma2.BadStream";
    } catch (...) {
        ec = system_zero();
        return "lzma2.unexpected_exception";
    }
}

}  // namespace

const char* write_lzma2_item(const std::wstring& target, const std::string& item,
                             std::uint32_t new_file_mode, boost::system::error_code& ec) {
    return write_new_content(target, new_file_mode, ec, [&](os::FileHandle& file) {
        return decode_lzma2_item(file, item, ec);
    });
}

}  // namespace patch
