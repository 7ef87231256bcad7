// Renderer side of a page call: the entry named by the call checks the argument count and
// copies the arguments into the "api" message with its parameter types.
#pragma once

#include <cstddef>
#include <utility>

#include "browser/cef_string.h"
#include "browser/cef_v8.h"
#include "browser/cef_values.h"
#include "pageapi/table.h"

// Exception texts of the native api_call.
inline constexpr char kUnknownNativeFunction[] = "Unknown native function";
inline constexpr char kNotEnoughArguments[] = "Not enough arguments";
inline constexpr char kInvalidArgumentCount[] = "invalid number of arguments";
inline constexpr char kUnknownApiFunction[] = "Unknown API function";

struct MarshalVisitor {
    const CefString* name;
    const CefV8ValueList* arguments;  // every argument of api_call, name and call id included
    CefListValue* list;               // the message's list
    CefString* exception;

    template <class M>
    bool def_sync(TableText js_name, TableText, M, TableText) {
        return take<M>(js_name);
    }
    template <class M>
    bool def_async(TableText js_name, TableText, M, TableText) {
        return take<M>(js_name);
    }
    template <class M>
    bool def_noresult(TableText js_name, TableText, M, TableText) {
        return take<M>(js_name);
    }

private:
    template <class M>
    bool take(TableText js_name) {
        if (!name->equals_utf8(js_name.text)) return false;
        using Args = typename MemberTraits<M>::Args;
        constexpr std::size_t count = std::tuple_size_v<Args>;
        if (arguments->size() != 2 + count) {
            *exception = kInvalidArgumentCount;
            return false;
        }
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (ApiArg<std::tuple_element_t<I, Args>>::copy(*(*arguments)[2 + I], *list, 2 + I), ...);
        }(std::make_index_sequence<count>{});
        return true;
    }
};
