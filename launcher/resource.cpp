#include "launcher/resource.h"

#include "os/text.h"
#include "resources/resources.h"

namespace {

constexpr char kNotFound[] = "Resource not found: ";

}  // namespace

std::wstring resource_name(const std::wstring& url_or_name) {
    std::wstring name = url_or_name;
    os::replace_all(name, L"launcher://", L"");
    os::replace_all(name, L"/", L"__");
    return name;
}

std::string load_resource(const std::wstring& url_or_name) {
    std::wstring name = resource_name(url_or_name);
    bool ascii = true;
    for (wchar_t unit : name)
        ascii = ascii && unit < 0x80;
    // Resource names are ASCII: a name with any other character names no resource.
    if (ascii) {
        if (auto bytes = find_resource(os::low_bytes(name))) return std::string(*bytes);
    }
    return kNotFound + os::low_bytes(name);
}
