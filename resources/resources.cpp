#include "resources/resources.h"

#include <cstddef>

#include "resources/resource_table.h"

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Stored names are upper case already; only the query is folded.
bool same_name(std::string_view stored, std::string_view query) {
    if (stored.size() != query.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != ascii_upper(query[i])) return false;
    }
    return true;
}

std::optional<std::string_view> find_in(const resource_detail::ResourceEntry* table,
                                        std::size_t count, std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto& entry = table[i];
        if (entry.name != nullptr && same_name(entry.name, name)) {
            return std::string_view(entry.begin, static_cast<std::size_t>(entry.end - entry.begin));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> find_resource(std::string_view name) {
    return find_in(resource_detail::g_rcdata, resource_detail::g_rcdata_count, name);
}

std::optional<std::string_view> find_icon(std::string_view name) {
    return find_in(resource_detail::g_icons, resource_detail::g_icons_count, name);
}

std::vector<std::string_view> resource_names() {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < resource_detail::g_rcdata_count; ++i) {
        if (resource_detail::g_rcdata[i].name != nullptr)
            names.emplace_back(resource_detail::g_rcdata[i].name);
    }
    return names;
}
