// Files of resources/ compiled into the executable.
//
// Raw-data resources are named by their path below resources/ in upper case, with each "/"
// written "__": resources/launcher_page/js/launcher.js is "LAUNCHER_PAGE__JS__LAUNCHER.JS".
// Icons (resources/icons/NAME.png) form a table of their own under the upper-case stem, e.g.
// "MAIN_ICON"; they are PNG files.
//
// Lookups ignore ASCII case and need no lock: the bytes are read-only data of the program.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

// The bytes of the raw-data resource `name`, or nothing when there is none.
std::optional<std::string_view> find_resource(std::string_view name);

// The PNG bytes of the icon `name`, or nothing when there is none.
std::optional<std::string_view> find_icon(std::string_view name);

// Every raw-data resource name, upper case, in table order.
std::vector<std::string_view> resource_names();
