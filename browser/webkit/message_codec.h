// Process messages and scripts on the wire: a CefListValue as a GVariant, and script text.
//
// A message's parameters are "(tav)": the document that sent it, then its argument list.
// A list is "av"; each element is a variant of "()" (null), "b", "i", "d", "aq" (a string as its
// UTF-16 code units, so NULs and lone surrogates pass unchanged) or "av" (a nested list).
// Used by both sides: the web-process extension encodes, the browser process decodes.
//
// Documents: the extension gives every document its main frame shows a fresh random number
// (never 0). A script meant for one document only is run in the isolated script world
// kDocumentWorld as a call of its function kDocumentRunner with the document's number (as
// decimal text), the script as script_to_utf8 writes it and its URL; the function runs the
// script in the page's own world
// when that document is still the one shown, and drops it otherwise.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>

#include "browser/cef_values.h"

inline constexpr char kDocumentWorld[] = "kelvor-document";
inline constexpr char kDocumentRunner[] = "run_in_document";

// A floating GVariant of type "(tav)".
GVariant* encode_message(guint64 document, const CefListValue& list);
// Reads "(tav)"; false for another type.
bool decode_message(GVariant* variant, guint64& document, CefListValue& list);
// The call of kDocumentRunner that runs `code` in `document`, as UTF-8 script text.
std::string document_script(guint64 document, const CefString& code, const CefString& url);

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
