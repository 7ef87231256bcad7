// CefListValue: the argument list of a process message.
//
// Elements are typed (null, bool, int, double, string, list). Getters never fail: a missing
// element or one of another type gives the default (false, 0, 0.0, empty text, null list), so a
// message that did not come through the renderer's checks binds those defaults. GetDouble also
// reads an int element, as the framework does.
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "browser/cef_base.h"
#include "browser/cef_string.h"

enum CefValueType {
    VTYPE_INVALID = 0,
    VTYPE_NULL,
    VTYPE_BOOL,
    VTYPE_INT,
    VTYPE_DOUBLE,
    VTYPE_STRING,
    VTYPE_LIST,
};

class CefListValue : public virtual CefBase {
public:
    static CefRefPtr<CefListValue> Create();

    bool IsValid() const { return true; }
    CefRefPtr<CefListValue> Copy() const;

    std::size_t GetSize() const { return items_.size(); }
    bool SetSize(std::size_t size);
    bool Clear();
    bool Remove(std::size_t index);

    CefValueType GetType(std::size_t index) const;
    bool GetBool(std::size_t index) const;
    int GetInt(std::size_t index) const;
    double GetDouble(std::size_t index) const;
    // The list's own text (a string result may be tens of megabytes), valid while the element
    // is unchanged.
    const CefString& GetString(std::size_t index) const;
    // The list held at `index`; changes made through it change this list's element.
    CefRefPtr<CefListValue> GetList(std::size_t index) const;

    // Setters grow the list with null elements when `index` is past its end.
    bool SetNull(std::size_t index);
    bool SetBool(std::size_t index, bool value);
    bool SetInt(std::size_t index, int value);
    bool SetDouble(std::size_t index, double value);
    bool SetString(std::size_t index, const CefString& value);
    bool SetString(std::size_t index, CefString&& value);
    // Stores a copy of `value`; null stores a null element.
    bool SetList(std::size_t index, CefRefPtr<CefListValue> value);

private:
    CefListValue() = default;

    using Item =
        std::variant<std::monostate, bool, int, double, CefString, CefRefPtr<CefListValue>>;
    bool set(std::size_t index, Item item);
    template <class T>
    const T* get(std::size_t index) const;

    std::vector<Item> items_;

    IMPLEMENT_REFCOUNTING(CefListValue);
};
