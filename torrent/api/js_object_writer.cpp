#include "torrent/api/js_object_writer.h"

#include <array>
#include <locale>

namespace torrent {

namespace {

constexpr std::array<const char*, 8> kStateNames = {"queued_for_checking",
                                                    "checking_files",
                                                    "downloading_metadata",
                                                    "downloading",
                                                    "finished",
                                                    "seeding",
                                                    "allocating",
                                                    "checking_resume_data"};

}  // namespace

void prepare_object_stream(std::ostream& out) { out.imbue(std::locale::classic()); }

void JsObjectWriter::begin(std::string_view key) { out << '\'' << key << "':"; }

void JsObjectWriter::write_int(std::string_view key, int value) {
    begin(key);
    out << value << ',';
}

void JsObjectWriter::write_uint(std::string_view key, std::uint32_t value) {
    begin(key);
    out << value << ',';
}

void JsObjectWriter::write_int64(std::string_view key, std::int64_t value) {
    begin(key);
    out << value << ',';
}

void JsObjectWriter::write_float(std::string_view key, float value) {
    begin(key);
    out << static_cast<double>(value) << ',';
}

void JsObjectWriter::write_bool(std::string_view key, bool value) {
    begin(key);
    out << (value ? "true" : "false") << ',';
}

void JsObjectWriter::write_string(std::string_view key, std::string_view value) {
    begin(key);
    write_quoted(value);
    out << ',';
}

void JsObjectWriter::write_raw(std::string_view key, std::string_view text) {
    begin(key);
    out << text << ',';
}

void JsObjectWriter::write_error(const boost::system::error_code& ec) {
    write_string("error_cat", ec.category().name());
    write_int("error_code", ec.value());
}

void JsObjectWriter::write_state(std::string_view key, int state) {
    write_string(key, state >= 0 && state < static_cast<int>(kStateNames.size())
                          ? kStateNames[state]
                          : "UNKNOWN");
}

void JsObjectWriter::write_request(std::string_view key, int piece, int start, int length) {
    begin(key);
    out << '[' << piece << ',' << start << ',' << length << "],";
}

void JsObjectWriter::write_quoted(std::string_view value) {
    out << '\'';
    // Runs of bytes that need no escape go out in one write: a put per byte is the slowest
    // part of an alert's text.
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char* escape;
        switch (value[i]) {
            case '\0':
                out.write(value.data() + run, static_cast<std::streamsize>(i - run)) << '\'';
                return;
            case '\b': escape = "\\b"; break;
            case '\t': escape = "\\t"; break;
            case '\n': escape = "\\n"; break;
            case '\f': escape = "\\f"; break;
            case '\r': escape = "\\r"; break;
            case '"': escape = "\\\""; break;
            case '\'': escape = "\\'"; break;
            case '\\': escape = "\\\\"; break;
            default: continue;
        }
        out.write(value.data() + run, static_cast<std::streamsize>(i - run)) << escape;
        run = i + 1;
    }
    out.write(value.data() + run, static_cast<std::streamsize>(value.size() - run)) << '\'';
}

}  // namespace torrent
