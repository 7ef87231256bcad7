// Writer of JavaScript object-literal text for the page.
//
// Format: "{" member* "}" with every member written as 'key':value, — a comma
// after each member, the last one too. Keys are plain lower-case words.
// Strings go in apostrophes, cut at their first NUL; backspace, tab, line
// feed, form feed, carriage return, the two quotes and the backslash are
// escaped with a backslash, every other byte (UTF-8 included) passes as it is. The writer does not
// write the braces.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include <boost/system/error_code.hpp>

namespace torrent {

struct JsObjectWriter {
    std::ostream& out;

    void write_int(std::string_view key, int value);
    void write_uint(std::string_view key, std::uint32_t value);
    void write_int64(std::string_view key, std::int64_t value);
    // Single precision, written in the stream's default (%g-like) format.
    void write_float(std::string_view key, float value);
    void write_bool(std::string_view key, bool value);
    void write_string(std::string_view key, std::string_view value);
    // The string as it is, without quotes: another object or list text.
    void write_raw(std::string_view key, std::string_view text);
    // Two members: 'error_cat' (category name) and 'error_code'.
    void write_error(const boost::system::error_code& ec);
    // A torrent state number as its name; "UNKNOWN" outside 0..7.
    void write_state(std::string_view key, int state);
    // [piece,start,length]
    void write_request(std::string_view key, int piece, int start, int length);

    void write_quoted(std::string_view value);

private:
    void begin(std::string_view key);
};

// Sets up a string stream the way object texts are written: classic locale.
void prepare_object_stream(std::ostream& out);

}  // namespace torrent
