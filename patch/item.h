// Applying one patch item. The item's name says what to do, once every "\"
// has been turned into "/":
//
//   ends with "/.delete"   remove the folder named by the rest (it must be empty)
//   ends with ".delete"    delete the file named by the rest
//   ends with "/"          create the folder (and every folder above it)
//   otherwise              create the folders on the path, read the entry and
//                          write the target, the name before its last dot, by
//                          the kind after that dot (case matters):
//       "bsdiff", "bsdiff_crc", "bsdiff_crc2"   binary diff, modes 0, 1, 2
//       "bz2"                                   whole-file bzip2 stream
//       "lzma2_p"                               one LZMA2 dictionary property
//                                               byte, then a raw LZMA2 stream
//       "raw"                                   the entry's bytes as they are
//       anything else, or no kind               refused, "patch.ext"
//
// Paths are relative to the current directory, the game folder. A name that
// is absolute, holds a NUL, or whose ".." segments climb above the game
// folder is refused with "patch.path" (code 0) before anything is touched.
//
// A target's new content is written beside it and renamed over it once it is
// complete (os/file_replacement.h): a program, library or data file in use
// keeps its old inode, and an item that fails at any point leaves its target
// as it was. A replaced file keeps its permission bits; a new one takes its
// entry's (ZipReader::new_file_mode). ".raw" entries decode straight into the
// new file; the other kinds read their entry whole. Operations return nullptr
// or an error key with its code in `ec`.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "os/file_handle.h"
#include "os/file_replacement.h"

namespace patch {

// (target, kind) split at the name's last dot; without a dot, or with the dot
// last, the kind is empty and the target the whole name.
std::pair<std::wstring, std::wstring> split_extension(const std::wstring& name);

// True when `path` ("/"-separated) is absolute, holds a NUL, or leaves its
// starting folder through ".." segments.
bool leaves_root(const std::wstring& path);

// Writes `target`'s new content with `decode` (FileHandle& -> key or nullptr)
// into a file beside it and puts that file in its place. Keys: "file.open",
// those of `decode`, "file.write".
template <typename Decode>
const char* write_new_content(const std::wstring& target, std::uint32_t new_file_mode,
                              boost::system::error_code& ec, Decode decode) {
    os::FileReplacement replacement;
    if (!replacement.begin(target, new_file_mode, ec)) return "file.open";
    if (const char* key = decode(replacement.file())) return key;
    if (!replacement.commit(ec)) return "file.write";
    return nullptr;
}

// Decodes a bzip2 stream into `target` through a 4096-byte buffer. Keys:
// "file.open", "bz2.open", "unpack" (also for a stream cut short), "file.write".
const char* write_bz2_item(const std::wstring& target, const std::string& item,
                           std::uint32_t new_file_mode, boost::system::error_code& ec);

// Decodes item[0] (dictionary property) + raw LZMA2 stream into `target`. An
// item under 2 bytes leaves the target empty. Keys: "file.open",
// "lzma2.BadStream", "lzma2.unexpected_exception", "lzma.incomplete",
// "file.write".
const char* write_lzma2_item(const std::wstring& target, const std::string& item,
                             std::uint32_t new_file_mode, boost::system::error_code& ec);

// Decodes through a ring as long as the dictionary, writing each stretch to
// `file` as it is produced. Throws lzma::BadStream, std::invalid_argument for
// a property above 40, std::bad_alloc when the ring cannot be had.
const char* decode_lzma2_to_file(os::FileHandle& file, const std::uint8_t* stream,
                                 std::size_t length, std::uint8_t prop,
                                 boost::system::error_code& ec);

}  // namespace patch
