// What a function table entry is made of, and the argument conversions of its member.
//
// A component's table is its static member template `functions(visitor)`: for each entry, in
// order, it calls visitor.def_sync / def_async / def_noresult(js_name, params, &Impl::member,
// help), chained with ||, so the walk stops at the first visitor member that returns true:
//
//     template <class V>
//     static bool functions(V& v) {
//         return v.def_sync("test.echo_sync", "str", &TestAPI_Impl::echo, "")
//             || v.def_async("test.echo_async", "str", &TestAPI_Impl::echo, "");
//     }
//
// The member's parameter types fix the conversions (int, bool, double, std::wstring,
// std::vector<std::wstring>, by value or const reference); its result type fixes the literal
// (void, int, unsigned, std::wstring, JsLiteral, std::map<std::string, unsigned>,
// std::vector<CefString>).
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "browser/cef_v8.h"
#include "browser/cef_values.h"

// Table texts are pasted unescaped into the page script inside apostrophes and on one line,
// so an apostrophe, a backslash or a line break in one is refused at compile time.
constexpr bool table_text_ok(const char* text) {
    for (; *text; ++text) {
        if (*text == '\'' || *text == '\\' || *text == '\n' || *text == '\r') return false;
    }
    return true;
}

struct TableText {
    consteval TableText(const char* s) : text(s) {
        if (!table_text_ok(s)) throw "table text with an apostrophe, backslash or line break";
    }
    const char* text;
};

template <class M>
struct MemberTraits;

template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...)> {
    using Result = R;
    using Args = std::tuple<std::decay_t<A>...>;
    static constexpr std::size_t arity = sizeof...(A);
};

template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...) const> : MemberTraits<R (C::*)(A...)> {};

// Reading an argument in the browser (from the message list) and writing it in the renderer
// (from the script value), with the getter and setter of the same type on both sides.
template <class T>
struct ApiArg;

template <>
struct ApiArg<int> {
    static constexpr char letter = 'i';
    static int read(const CefListValue& list, std::size_t i) { return list.GetInt(i); }
    static void copy(CefV8Value& value, CefListValue& list, std::size_t i) {
        list.SetInt(i, value.GetIntValue());
    }
};

template <>
struct ApiArg<bool> {
    static constexpr char letter = 'b';
    static bool read(const CefListValue& list, std::size_t i) { return list.GetBool(i); }
    static void copy(CefV8Value& value, CefListValue& list, std::size_t i) {
        list.SetBool(i, value.GetBoolValue());
    }
};

template <>
struct ApiArg<double> {
    static constexpr char letter = 'd';
    static double read(const CefListValue& list, std::size_t i) { return list.GetDouble(i); }
    static void copy(CefV8Value& value, CefListValue& list, std::size_t i) {
        list.SetDouble(i, value.GetDoubleValue());
    }
};

template <>
struct ApiArg<std::wstring> {
    static constexpr char letter = 's';
    static std::wstring read(const CefListValue& list, std::size_t i) {
        return list.GetString(i).ToWString();
    }
    static void copy(CefV8Value& value, CefListValue& list, std::size_t i) {
        list.SetString(i, value.GetStringValue());
    }
};

template <>
struct ApiArg<std::vector<std::wstring>> {
    static constexpr char letter = 'l';
    static std::vector<std::wstring> read(const CefListValue& list, std::size_t i) {
        std::vector<std::wstring> out;
        if (CefRefPtr<CefListValue> items = list.GetList(i)) {
            out.reserve(items->GetSize());
            for (std::size_t j = 0; j < items->GetSize(); ++j) {
                out.push_back(items->GetString(j).ToWString());
            }
        }
        return out;
    }
    static void copy(CefV8Value& value, CefListValue& list, std::size_t i) {
        // Filled in place: SetList stores a copy.
        list.SetList(i, CefListValue::Create());
        CefRefPtr<CefListValue> items = list.GetList(i);
        std::vector<CefString> values = value.GetStringValues();
        items->SetSize(values.size());
        for (std::size_t j = 0; j < values.size(); ++j)
            items->SetString(j, std::move(values[j]));
    }
};

// The argument types of an entry as a string of ApiArg letters, one per argument.
template <class Args>
struct ArgLetters;

template <class... A>
struct ArgLetters<std::tuple<A...>> {
    static constexpr char value[] = {ApiArg<A>::letter..., '\0'};
};
