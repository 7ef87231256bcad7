#include "launcher/api/fingerprint.h"

#include <cstring>

#include "os/fingerprint_sources.h"
#include "os/text.h"
#include "patch/crc32.h"

namespace {

// A registry string value is read into a buffer of this many bytes, NUL included.
constexpr std::size_t kStringValueLimit = 256;

}  // namespace

bool FingerprintEntry::operator==(const FingerprintEntry& other) const {
    return std::strcmp(key, other.key) == 0 && value == other.value;
}

std::uint32_t fold_disk_size(std::uint64_t total_bytes) {
    const auto high = static_cast<std::uint32_t>(total_bytes >> 32);
    const auto low = static_cast<std::uint32_t>(total_bytes);
    return (high << 16) ^ low;
}

std::optional<std::uint32_t> string_value_crc(const std::string& utf8) {
    const std::wstring text = os::utf8_to_utf16(utf8);
    std::string bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (wchar_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>((unit >> 8) & 0xFF);
    }
    bytes.append(2, '\0');
    if (bytes.size() > kStringValueLimit) return std::nullopt;
    return patch::crc32(bytes);
}

Fingerprint gather_fingerprint() {
    Fingerprint out;
    auto add = [&out](const char* key, std::optional<std::uint32_t> value) {
        if (value) out.push_back({key, *value});
    };
    auto crc_of = [](std::optional<std::string> text) -> std::optional<std::uint32_t> {
        if (!text) return std::nullopt;
        return string_value_crc(*text);
    };

    add("svsn", os::root_volume_serial());
    if (auto birth = os::system_folder_birth()) {
        add("sdt0", static_cast<std::uint32_t>(*birth));
        add("sdt1", static_cast<std::uint32_t>(*birth >> 32));
    }
    if (auto size = os::root_volume_size()) add("svsz", fold_disk_size(*size));
    add("guid", crc_of(os::machine_id()));
    add("cpns", crc_of(os::processor_name()));
    add("cpid", crc_of(os::processor_identifier()));
    return out;
}

std::wstring fingerprint_text(const Fingerprint& fingerprint) {
    std::wstring out = L"{";
    for (const FingerprintEntry& entry : fingerprint) {
        out += L'"';
        for (const char* c = entry.key; *c; ++c)
            out += static_cast<wchar_t>(*c);
        out += L"\":" + std::to_wstring(entry.value) + L",";
    }
    out += L'}';
    return out;
}

std::wstring os_id_text(const Fingerprint& fingerprint) {
    for (const FingerprintEntry& entry : fingerprint) {
        if (std::strcmp(entry.key, "svsn") == 0) return std::to_wstring(entry.value);
    }
    return L"0";
}

JsLiteral FingerprintFunctions::fingerprint() {
    return JsLiteral{fingerprint_text(gather_fingerprint())};
}

std::wstring FingerprintFunctions::os_id() { return os_id_text(gather_fingerprint()); }
