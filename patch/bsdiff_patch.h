// Building a file from its old version and a BSDIFF40 diff, in memory.
//
// Item layout (numbers are 8-byte sign-magnitude values: bytes 0..6 and the
// low seven bits of byte 7 little-endian, the top bit of byte 7 the sign):
//   0   "BSDIFF40"
//   8   control length  (size of the compressed control stream)
//   16  diff length     (size of the compressed diff stream)
//   24  new size
//   32  control stream, then diff stream, then extra stream to the item's
//       end (all bzip2; the extra stream stops at its end marker, so any
//       trailer after it is never decoded)
// The control stream is a list of triples (x, y, z): add x diff bytes to x
// old bytes (bytes whose old position lies outside the old file are copied
// as they are), copy y extra bytes, then move the old position by z.
//
// Every length is checked before use: a negative or oversized header value
// gives "bsdiff.header", a triple that is negative or runs past the new
// size "bsdiff.ctrl.diff" / "bsdiff.ctrl.extra". A new size larger than
// physical memory throws std::bad_alloc. The new buffer grows with the
// decoded bytes, so a damaged new size costs no memory the streams do not
// fill.
#pragma once

#include "patch/bz2_stream.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace patch {

// Reads an 8-byte bsdiff number.
std::int64_t bsdiff_number(const unsigned char* p);

class BsdiffPatch {
public:
    BsdiffPatch() = default;
    BsdiffPatch(const BsdiffPatch&) = delete;
    BsdiffPatch& operator=(const BsdiffPatch&) = delete;

    // `body` is the item from offset 8 (after the magic). Both buffers must
    // outlive the patch. Returns nullptr or the error key; `ec` holds the
    // code as the steps left it.
    const char* apply(const unsigned char* old_bytes, std::size_t old_count,
                      const unsigned char* body, std::size_t body_length,
                      boost::system::error_code& ec);

    // Valid after a successful apply: exactly new_size() bytes.
    const unsigned char* new_bytes() const { return new_bytes_.get(); }
    std::size_t new_size() const { return new_size_; }

private:
    const char* open_streams(boost::system::error_code& ec);
    void reserve(std::size_t bytes);

    struct FreeDeleter {
        void operator()(unsigned char* p) const { std::free(p); }
    };

    bz2::InputStream control_;
    bz2::InputStream diff_;
    bz2::InputStream extra_;
    const unsigned char* old_ = nullptr;
    std::size_t old_count_ = 0;
    std::size_t new_size_ = 0;
    std::unique_ptr<unsigned char, FreeDeleter> new_bytes_;
    std::size_t capacity_ = 0;
    const unsigned char* body_ = nullptr;
    std::size_t body_length_ = 0;
};

}  // namespace patch
