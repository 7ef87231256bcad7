// Process messages and scripts on the wire: a CefListValue as a GVariant, and script text.
//
// A message's parameters are "(tay)": the document that sent it, then the argument lists of
// one or more of its calls, back to back in the order they were made, as bytes in host order
// (encode_message and decode_message: exactly one list). A list is its element count (4 bytes) and
// its elements, each a type byte and a value: 'N' null; 'B' a byte, 0 or 1; 'I' an int32; 'D' a
// double; 'S' a string, its count of UTF-16 code units (4 bytes) and the units (so NULs and lone
// surrogates pass unchanged); 'L' a nested list. Written and read in one pass each, with no object
// per element: a page call's message costs a fraction of a microsecond on either side. Used by both
// sides: the web-process extension encodes, the browser process decodes.
//
// Documents: the extension gives every document that has the API a fresh random number (never
// 0). Scripts for one document go to the web process as the message kAnswersMessage, "(tay)":
// the document's number and a batch, run there in that document while it is shown. A batch is
// a run of segments, each a kind byte, the text's length (4 bytes, host order), the text and a
// NUL:
//   kAnswerData   a JSON array ID,MASK,VALUE,... of page call settlements: for each,
//                 launcher._end_call(ID, MASK & 1 ? VALUE : undefined, MASK & 2 ? VALUE :
//                 undefined);
//   kAnswerScript script text;
//   kAnswerUnits  one settlement of a long string, "ID,MASK," and the string's UTF-16 units
//                 (host order): launcher._end_call as for kAnswerData, with that string as VALUE.
//                 Its JSON would take up to six bytes a unit, and reading it back as much again.
//   kAnswerCalls  a JSON array NAME,ARITY,ARG,... of calls of the page function NAME (a dotted
//                 global name), one for every ARITY arguments, each guarded as a settlement.
// Document number 0 stands for the document the main frame shows when the batch arrives.
// Settlements travel as data because every distinct script text the engine compiles stays in
// its code cache: a page polling a call would grow by each answer's compiled script.
#pragma once

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cef_values.h"

inline constexpr char kAnswersMessage[] = "answers";
inline constexpr char kAnswerData = 'J';
inline constexpr char kAnswerScript = 'S';
inline constexpr char kAnswerUnits = 'U';
// A string literal of at least this many bytes, and more than two for each of its units (as
// with many escapes), settles as kAnswerUnits.
inline constexpr std::size_t kLongAnswer = 64 * 1024;
inline constexpr char kAnswerCalls = 'C';
inline constexpr guint64 kMainFrameDocument = 0;

// The function each document makes (its global code, before the page's own) that runs a
// kAnswerCalls array: the name is looked up on the global object anew at each call, as a script
// naming it would, and what a call throws is reported as uncaught before the next one runs.
inline constexpr char kCallEachSource[] =
    "(function(g,apply){return function(a){var p=String(a[0]).split('.'),n=a[1];if(!(n>0))return;"
    "for(var k=2;k+n<=a.length;k+=n){try{var o=g;for(var i=0;i<p.length-1;i++)o=o[p[i]];"
    "apply(o[p[i]],o,a.slice(k,k+n))}catch(e){reportError(e)}}}})(this,Reflect.apply)";

// A batch being built: scripts are added in order; finish() before sending it.
class AnswerBatch {
public:
    // Adds a script (UTF-8, as script_to_utf8 writes it): a settlement
    // "launcher._end_call(ID,R,E)" whose literal reads as JSON goes as data, anything else as
    // script text.
    void add(std::string_view script);
    // Adds calls of the page function `function` as CefFrame::CallEachThen gives them: as data
    // where every argument of a call reads as JSON, the other calls as script text.
    void add_calls(std::string_view function, std::size_t arity,
                   const std::vector<std::string>& arguments);
    std::string finish();  // the batch's bytes; the batch is empty again
    bool empty() const { return bytes_.empty(); }

private:
    void open(char kind);
    void close();
    bool add_data(int id, int mask, std::string_view value);
    bool add_units(int id, int mask, std::string_view value);
    void add_script(std::string_view script);

    std::string bytes_;
    std::size_t open_ = std::string::npos;  // start of the segment still open
    char open_kind_ = 0;
};

// A floating GVariant of type "(tay)".
GVariant* encode_message(guint64 document, const CefListValue& list);
// Reads "(tay)"; false (and `list` empty) for another type or bytes not of the form above,
// lists nested more than 32 deep included.
bool decode_message(GVariant* variant, guint64& document, CefListValue& list);
// Several calls of one document in one message: their argument lists back to back, in order.
// append_list adds one list's bytes; encode_calls makes the message, taking `lists` over.
void append_list(std::string& lists, const CefListValue& list);
GVariant* encode_calls(guint64 document, std::string lists);
// Reads a message of one or more lists, giving each to a list `next_list()` returns, in order;
// false for another type or when any list is not of the form above (the caller then drops
// every list it was given: such a message is refused whole).
template <class F>
bool decode_calls(GVariant* variant, guint64& document, F&& next_list);
// A floating GVariant of type "(tay)" that takes `batch` over without copying it.
GVariant* encode_answers(guint64 document, std::string batch);
// Calls `segment(kind, text, length)` for each segment of a batch (text NUL-terminated); false
// when the batch is not well formed (the segments before the fault were given).
template <class F>
bool for_each_answer_segment(const char* bytes, std::size_t size, F&& segment) {
    std::size_t at = 0;
    while (at < size) {
        std::uint32_t length = 0;
        if (size - at < 1 + sizeof length) return false;
        const char kind = bytes[at];
        std::memcpy(&length, bytes + at + 1, sizeof length);
        at += 1 + sizeof length;
        if (length >= size - at || bytes[at + length] != '\0') return false;
        segment(kind, bytes + at, std::size_t{length});
        at += std::size_t{length} + 1;
    }
    return true;
}

// The JSON text of a script literal of the kinds the launcher writes (strings in either quote,
// numbers, true, false, null, arrays and object literals with plain or quoted keys and trailing
// commas); false for anything else.
bool js_literal_to_json(std::string_view literal, std::string& json);

// The code units of a JSON string literal (quotation marks included), as the engine writes a
// script string: \uXXXX escapes carry NULs and unpaired surrogates. False for other text.
bool json_string_to_cef(std::string_view json, CefString& text);
// The same for a script string literal in double quotes, which may also hold \'.
bool script_string_to_units(std::string_view literal, std::u16string& units);

// Script text for the engine, which takes UTF-8 (append_script_utf8).
std::string script_to_utf8(const CefString& code);

// Reads one list from `*at` (advancing it) before `end`; false when it is not well formed.
bool read_list_at(const char*& at, const char* end, CefListValue& list);
// The bytes of a "(tay)" message, or false for another type; `bytes` lives while `variant` does.
bool numbered_bytes_of(GVariant* variant, guint64& number, const char*& bytes, std::size_t& size);

template <class F>
bool decode_calls(GVariant* variant, guint64& document, F&& next_list) {
    const char* at = nullptr;
    std::size_t size = 0;
    if (!numbered_bytes_of(variant, document, at, size) || size == 0) return false;
    const char* const end = at + size;
    while (at != end) {
        if (!read_list_at(at, end, next_list())) return false;
    }
    return true;
}
