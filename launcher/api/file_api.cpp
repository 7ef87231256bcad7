#include "launcher/api/file_api.h"

#include <unistd.h>

#include <cerrno>

#include <boost/system/system_error.hpp>

#include "os/file_handle.h"
#include "os/file_replacement.h"
#include "os/find_files.h"
#include "os/fs_util.h"
#include "os/paths.h"
#include "os/text.h"
#include "os/win_error.h"
#include "pageapi/dispatch.h"
#include "pageapi/js_gen.h"

namespace {

// A file's whole content must stay below this many bytes.
constexpr std::uint32_t kContentLimit = 64;

// Error keys of read and write.
constexpr char kReadKey[] = "file_read";
constexpr char kWriteKey[] = "file_write";

constexpr char kFileScript[] =
    "\n"
    "    // --- files ---\n"
    "\n"
    "    launcher.readFile = function(name) {\n"
    "        launcher.file.read(name).then(function(text) {\n"
    "            if (on_readFile) on_readFile(name, text);\n"
    "        }, function(ignore_error) {\n"
    "            if (on_readFile) on_readFile(name, '');\n"
    "        });\n"
    "    };\n"
    "\n"
    "    launcher.writeFile = function(name, text) {\n"
    "        launcher.file.write(name, text).then(function() {\n"
    "            if (on_writeFile) on_writeFile(name, 0);\n"
    "        }, function(ignore_error) {\n"
    "            if (on_writeFile) on_writeFile(name, 1287); // ERROR_UNIDENTIFIED_ERROR\n"
    "        });\n"
    "    };\n";

[[noreturn]] void throw_code(const boost::system::error_code& code, const char* key) {
    throw boost::system::system_error(code, key);
}

}  // namespace

std::wstring resolve_page_path(const std::wstring& root, const std::wstring& name) {
    std::wstring path = root + L"/" + name;
    os::to_native_separators(path, root.size() + 1);
    return path;
}

CefRefPtr<ComponentAPI> make_file_api(const std::wstring& root) { return new FileAPI_Impl(root); }

void FileAPI_Impl::write_js(JsGenVisitor& visitor) {
    visitor.out << kFileScript;
    functions(visitor);
}

std::wstring FileAPI_Impl::read(const std::wstring& file_name) {
    boost::system::error_code code(0, boost::system::system_category());
    std::wstring text;
    os::FileHandle file;
    if (file.open_read(resolve_path(file_name), code)) {
        const std::uint64_t size = file.size();
        if (size >= kContentLimit) {
            code = os::win_error_code(os::win::buffer_overflow);
        } else {
            char buffer[kContentLimit];
            const auto length = static_cast<std::uint32_t>(size);
            if (file.read_all(buffer, length, code)) text = os::utf8_to_utf16(buffer, length);
        }
        file.close();
    }
    if (code) throw_code(code, kReadKey);
    return text;
}

void FileAPI_Impl::write(const std::wstring& file_name, const std::wstring& data) {
    const std::wstring path = resolve_path(file_name);
    // Before any folder on the path is made.
    if (os::has_nul(path)) throw_code(os::win_error_code(os::win::invalid_name), kWriteKey);
    boost::system::error_code code(0, boost::system::system_category());
    if (const char* key = os::create_parent_directories(path, code)) throw_code(code, key);

    const std::string bytes = os::utf16_to_utf8(data);
    if (bytes.size() >= kContentLimit)
        throw_code(os::win_error_code(os::win::buffer_overflow), kWriteKey);

    // The new text replaces the file only once it is all written, so a launcher ended between
    // the two never leaves an empty or half-written file.
    os::FileReplacement file;
    const bool written = file.begin(path, os::default_file_mode, code) &&
                         file.file().write_string(bytes, code) && file.commit(code);
    if (!written) throw_code(code, kWriteKey);
}

void FileAPI_Impl::remove(const std::wstring& file_name) {
    const std::string path = os::utf16_to_utf8(resolve_path(file_name));
    if (os::has_nul(path)) throw_code(os::win_error_code(os::win::invalid_name), "");
    if (::unlink(path.c_str()) != 0)
        throw_code(os::win_error_code(os::win_error_from_errno_at(errno, path)), "");
}

std::vector<CefString> FileAPI_Impl::find(const std::wstring& mask) {
    std::vector<std::string> names;
    boost::system::error_code code;
    if (!os::find_files(os::utf16_to_utf8(resolve_path(mask)), names, code)) {
        if (code.value() == os::win::file_not_found) return {};
        throw_code(code, "");
    }
    std::vector<CefString> out;
    out.reserve(names.size());
    for (const std::string& name : names)
        out.emplace_back(os::utf8_to_utf16(name));
    return out;
}
