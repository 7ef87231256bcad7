#include "patch/item.h"

#include "os/fs_util.h"
#include "os/paths.h"
#include "os/text.h"
#include "os/win_error.h"
#include "patch/bsdiff_item.h"
#include "patch/zip_extract.h"
#include "patch/zip_patch_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace patch {

namespace {

const std::wstring folder_delete_suffix = L"/.delete";
const std::wstring file_delete_suffix = L".delete";

// The code a Windows build reports for a failed removal. Removing a folder
// that is a file gives 267 there.
boost::system::error_code removal_error(int err, const std::string& path, bool folder) {
    if (folder && err == ENOTDIR) {
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) return os::win_error_code(os::win::directory);
    }
    return os::win_error_code(os::win_error_from_errno_at(err, path));
}

// The entry decodes straight into the new file; nothing of it is held whole.
const char* write_raw_item(ZipReader& reader, int index, const std::wstring& target,
                           boost::system::error_code& ec) {
    EntryLocation entry;
    if (const char* key = reader.locate_entry(index, entry, ec)) return key;
    return write_new_content(target, reader.new_file_mode(index), ec, [&](os::FileHandle& file) {
        return extract_zip_entry(reader.file(), entry, file, ec);
    });
}

const char* write_item(PatchFile& patch, int index, const std::wstring& name,
                       boost::system::error_code& ec) {
    auto [target, kind] = split_extension(name);
    if (kind == L"raw") return write_raw_item(patch.reader, index, target, ec);
    // The entry is read before its kind is looked at.
    if (const char* key = patch.reader.read_entry(index, patch.item, ec)) return key;
    std::uint32_t mode = patch.reader.new_file_mode(index);
    if (kind == L"bsdiff") return apply_bsdiff_item(target, patch.item, 0, ec);
    if (kind == L"bsdiff_crc") return apply_bsdiff_item(target, patch.item, 1, ec);
    if (kind == L"bsdiff_crc2") return apply_bsdiff_item(target, patch.item, 2, ec);
    if (kind == L"bz2") return write_bz2_item(target, patch.item, mode, ec);
    if (kind == L"lzma2_p") return write_lzma2_item(target, patch.item, mode, ec);
    return "patch.ext";
}

}  // namespace

std::pair<std::wstring, std::wstring> split_extension(const std::wstring& name) {
    auto dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot + 1 == name.size()) return {name, std::wstring()};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

bool leaves_root(const std::wstring& path) {
    if (path.starts_with(L'/') || path.find(L'\0') != std::wstring::npos) return true;
    long depth = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(L'/', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring_view segment(path.data() + start, end - start);
        if (segment == L"..") {
            if (--depth < 0) return true;
        } else if (!segment.empty() && segment != L".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

const char* PatchFile::apply_item(int index, boost::system::error_code& ec) {
    std::wstring name = reader.entry_name(index);
    if (name.empty()) return "name.empty";
    os::to_native_separators(name);
    if (leaves_root(name) || leaves_root(split_extension(name).first)) return "patch.path";

    // The folder test comes first: "a/.delete" always means a folder.
    if (name.ends_with(folder_delete_suffix)) {
        std::string path =
            os::utf16_to_utf8(name.substr(0, name.size() - folder_delete_suffix.size()));
        known_folders.clear();
        if (::rmdir(path.c_str()) == 0) return nullptr;
        ec = removal_error(errno, path, true);
        return "dir.delete";
    }
    if (name.ends_with(file_delete_suffix)) {
        std::string path =
            os::utf16_to_utf8(name.substr(0, name.size() - file_delete_suffix.size()));
        if (::unlink(path.c_str()) == 0) return nullptr;
        ec = removal_error(errno, path, false);
        return "file.delete";
    }

    // Items of one folder usually follow each other: its folders are made
    // once. Should one have gone since (the page removed it), the item finds
    // no folder, and is written again after the folders are made.
    const std::wstring folder = name.substr(0, name.rfind(L'/') + 1);
    const bool known = !folder.empty() && known_folders.contains(folder);
    if (!known) {
        if (const char* key = os::create_parent_directories(name, ec)) return key;
        if (!folder.empty()) known_folders.insert(folder);
    }
    if (name.back() == L'/') return nullptr;

    const char* key = write_item(*this, index, name, ec);
    if (key && known && ec == os::win_error_code(os::win::path_not_found)) {
        known_folders.clear();
        ec = boost::system::error_code(0, boost::system::system_category());
        if (const char* again = os::create_parent_directories(name, ec)) return again;
        known_folders.insert(folder);
        key = write_item(*this, index, name, ec);
    }
    // An entry read whole can be large: its buffer does not outlive the item.
    std::string().swap(item);
    return key;
}

}  // namespace patch
