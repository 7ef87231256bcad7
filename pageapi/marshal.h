// Renderer side of a page call: the entry named by the call checks the argument count and
// copies the arguments into the "api" message with its parameter types.
//
// The renderer knows the tables only by their signatures (name and argument types), collected
// from the components at build time, so the web process links none of the components.
#pragma once

#include <span>
#include <vector>

#include "browser/cef_browser.h"
#include "browser/cef_string.h"
#include "browser/cef_v8.h"
#include "browser/cef_values.h"
#include "pageapi/table.h"

// Exception texts of the native api_call.
inline constexpr char kUnknownNativeFunction[] = "Unknown native function";
inline constexpr char kNotEnoughArguments[] = "Not enough arguments";
inline constexpr char kInvalidArgumentCount[] = "invalid number of arguments";
inline constexpr char kUnknownApiFunction[] = "Unknown API function";

// One table entry as the renderer sees it: its page name and one ApiArg letter per argument.
struct ApiSignature {
    const char* name;
    const char* args;
};

// Collects every entry's signature, in table order; returns false so the whole table is walked.
struct SignatureVisitor {
    std::vector<ApiSignature>* out;

    template <class M>
    bool def_sync(TableText js_name, TableText, M, TableText) {
        return add<M>(js_name);
    }
    template <class M>
    bool def_async(TableText js_name, TableText, M, TableText) {
        return add<M>(js_name);
    }
    template <class M>
    bool def_noresult(TableText js_name, TableText, M, TableText) {
        return add<M>(js_name);
    }

private:
    template <class M>
    bool add(TableText js_name) {
        out->push_back({js_name.text, ArgLetters<typename MemberTraits<M>::Args>::value});
        return false;
    }
};

// Copies the arguments of the call `name` (`arguments`: every argument of api_call, name and
// call id included) into `list` by the entry of that name. False when no entry took the call;
// `exception` is set when an entry of that name had another argument count.
bool marshal_call(std::span<const ApiSignature> table, const CefString& name,
                  const CefV8ValueList& arguments, CefListValue& list, CefString& exception);

// The native function: checks a page call of `function_name` with the script arguments and
// sends the "api" message through `browser` (when not null). Sets `exception` when the call is
// refused.
void handle_native_call(std::span<const ApiSignature> table, const CefString& function_name,
                        const CefV8ValueList& arguments, CefBrowser* browser, CefString& exception);
