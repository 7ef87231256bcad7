// Process messages and scripts on the wire: a CefListValue as a GVariant, and script text.
//
// A message's parameters are "(tav)": the document that sent it, then its argument list.
// A list is "av"; each element is a variant of "()" (null), "b", "i", "d", "aq" (a string as its
// UTF-16 code units, so NULs and lone surrogates pass unchanged), "av" (a nested list) or
// "(auaq)" (a nested list of strings only: each one's length, then all their units). The last
// form keeps long lists of strings linear to read: the elements of an "av" that came from
// another process cost a scan of the offsets before each one.
// Used by both sides: the web-process extension encodes, the browser process decodes.
//
// Documents: the extension gives every document that has the API a fresh random number (never
// 0). Answers go back to the web process as the message kAnswersMessage, "(tay)": the
// document's number and a script, run there in that document while it is shown.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "browser/cef_values.h"

inline constexpr char kAnswersMessage[] = "answers";

// A floating GVariant of type "(tav)".
GVariant* encode_message(guint64 document, const CefListValue& list);
// Reads "(tav)"; false for another type.
bool decode_message(GVariant* variant, guint64& document, CefListValue& list);
// A floating GVariant of type "(tay)" that takes `script` over without copying it.
GVariant* encode_answers(guint64 document, std::string script);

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
// The same, appended to `out`.
void append_script_utf8(std::string& out, const CefString& code);
