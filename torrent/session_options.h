// The session options a page may set by name.
#pragma once

#include <string>

#include <libtorrent/fwd.hpp>

namespace torrent {

// Looks `name` up (exact, case-sensitive) and puts the converted value into
// `pack`: integers truncated toward zero (clamped to 32 bits, NaN gives 0),
// booleans true unless 0, ratios rounded to single precision. Returns false
// when the engine has no such setting any more (nothing to apply). Throws
// std::invalid_argument "name" for a name outside the table.
bool apply_session_option(const std::string& name, double value, lt::settings_pack& pack);

}  // namespace torrent
