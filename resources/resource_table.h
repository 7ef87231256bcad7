// The generated resource tables (see CMakeLists.txt); only resources.cpp reads them.
#pragma once

#include <cstddef>

namespace resource_detail {

struct ResourceEntry {
    const char* name;  // upper case; null in the placeholder entry of an empty table
    const char* begin;
    const char* end;
};

extern const ResourceEntry g_rcdata[];
extern const ResourceEntry g_icons[];
extern const std::size_t g_rcdata_count;
extern const std::size_t g_icons_count;

}  // namespace resource_detail
