// The page-side script: a fixed header, the revision line, each component's wrappers, and the
// closing of the function that keeps `api_call` private to the script.
#pragma once

#include <ostream>
#include <string_view>

#include "pageapi/table.h"

void write_extension_head(std::ostream& out);
// `revision`: eight lower-case hexadecimal digits identifying the build.
void write_revision_line(std::ostream& out, std::string_view revision);
void write_extension_tail(std::ostream& out);

// Pieces of one wrapper.
void write_js_head(std::ostream& out, const char* name, const char* params, const char* help);
void write_js_promise_body(std::ostream& out, const char* name, const char* params);
void write_js_noresult_body(std::ostream& out, const char* name, const char* params);
void write_api_call_line(std::ostream& out, const char* name, const char* params);
void write_js_tail(std::ostream& out, const char* name, const char* params, const char* help);

// Writes every entry's wrapper; returns false so the whole table is walked.
struct JsGenVisitor {
    std::ostream& out;

    template <class M>
    bool def_sync(TableText name, TableText params, M, TableText help) {
        return promise_wrapper(name, params, help);
    }
    template <class M>
    bool def_async(TableText name, TableText params, M, TableText help) {
        return promise_wrapper(name, params, help);
    }
    template <class M>
    bool def_noresult(TableText name, TableText params, M, TableText help) {
        write_js_head(out, name.text, params.text, help.text);
        write_js_noresult_body(out, name.text, params.text);
        write_js_tail(out, name.text, params.text, help.text);
        return false;
    }

private:
    bool promise_wrapper(TableText name, TableText params, TableText help) {
        write_js_head(out, name.text, params.text, help.text);
        write_js_promise_body(out, name.text, params.text);
        write_js_tail(out, name.text, params.text, help.text);
        return false;
    }
};
