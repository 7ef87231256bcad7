// Process messages and scripts on the wire: a CefListValue as a GVariant, and script text.
//
// A list is "av"; each element is a variant of "()" (null), "b", "i", "d", "aq" (a string as its
// UTF-16 code units, so NULs and lone surrogates pass unchanged) or "av" (a nested list).
// Used by both sides: the web-process extension encodes, the browser process decodes.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "browser/cef_values.h"

// A floating GVariant of type "av".
GVariant* encode_list(const CefListValue& list);
// Rebuilds a list from "av"; elements of an unknown type become null. False for another type.
bool decode_list(GVariant* variant, CefListValue& list);

// The code units of a JSON string literal (quotation marks included), as the engine writes a
// script string: \uXXXX escapes carry NULs and unpaired surrogates. False for other text.
bool json_string_to_cef(std::string_view json, CefString& text);

// Script text for the engine, which takes UTF-8: an unpaired surrogate, which UTF-8 cannot
// hold, is written as its escape \uXXXX. Script texts hold such units only inside string
// literals, where the escape stands for the same unit.
std::string script_to_utf8(const CefString& code);
