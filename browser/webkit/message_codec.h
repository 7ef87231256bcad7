// Process messages on the wire: a CefListValue as a GVariant, and exact UTF-8 to UTF-16 text.
//
// A list is "av"; each element is a variant of "()" (null), "b", "i", "d", "aq" (a string as its
// UTF-16 code units, so NULs and lone surrogates pass unchanged) or "av" (a nested list).
// Used by both sides: the web-process extension encodes, the browser process decodes.
#pragma once

#include <glib.h>

#include <string_view>

#include "browser/cef_values.h"

// A floating GVariant of type "av".
GVariant* encode_list(const CefListValue& list);
// Rebuilds a list from "av"; elements of an unknown type become null. False for another type.
bool decode_list(GVariant* variant, CefListValue& list);

// UTF-8 to UTF-16 keeping every character, a trailing NUL included.
CefString utf8_to_cef_exact(std::string_view utf8);
