#include "browser/v8_extension.h"

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

}  // namespace

std::string bind_native_functions(std::string_view source, std::string_view holder,
                                  std::vector<std::string>* names) {
    constexpr std::string_view kDecl = "native function ";
    std::string out;
    out.reserve(source.size() + 64);
    std::size_t pos = 0;
    while (true) {
        std::size_t at = source.find(kDecl, pos);
        if (at == std::string_view::npos) break;
        std::size_t name_end = at + kDecl.size();
        while (name_end < source.size() && is_name_char(source[name_end]))
            ++name_end;
        std::string_view name = source.substr(at + kDecl.size(), name_end - at - kDecl.size());
        std::string_view rest = source.substr(name_end);
        if (name.empty() || rest.substr(0, 3) != "();") {
            out.append(source.substr(pos, name_end - pos));
            pos = name_end;
            continue;
        }
        out.append(source.substr(pos, at - pos));
        if (names) names->emplace_back(name);
        out.append("var ").append(name).append(" = globalThis[\"").append(holder).append("\"].");
        out.append(name).append(";");
        pos = name_end + 3;
    }
    out.append(source.substr(pos));
    return out;
}
