// The script values and native-function handler the renderer side reads.
//
// Getters of another type's value follow the script binding (the backend decides what a string
// read as an int gives); callers add no checks of their own.
#pragma once

#include <vector>

#include "browser/cef_base.h"
#include "browser/cef_string.h"

class CefV8Value : public virtual CefBase {
public:
    virtual bool IsValid() = 0;
    virtual bool IsUndefined() = 0;
    virtual bool IsNull() = 0;
    virtual bool IsBool() = 0;
    virtual bool IsInt() = 0;
    virtual bool IsUInt() = 0;
    virtual bool IsDouble() = 0;
    virtual bool IsString() = 0;
    virtual bool IsObject() = 0;
    virtual bool IsArray() = 0;
    virtual bool IsFunction() = 0;

    virtual bool GetBoolValue() = 0;
    virtual int GetIntValue() = 0;
    virtual unsigned GetUIntValue() = 0;
    virtual double GetDoubleValue() = 0;
    virtual CefString GetStringValue() = 0;

    // Arrays: the length and the element at `index` (undefined or null past the end, as the
    // binding gives it).
    virtual int GetArrayLength() = 0;
    virtual CefRefPtr<CefV8Value> GetValue(int index) = 0;
    // GetStringValue of each element as GetArrayLength and GetValue give them; a backend may read
    // a long array faster at once.
    virtual std::vector<CefString> GetStringValues() {
        std::vector<CefString> values;
        const int length = GetArrayLength();
        for (int j = 0; j < length; ++j) {
            CefRefPtr<CefV8Value> item = GetValue(j);
            values.push_back(item ? item->GetStringValue() : CefString());
        }
        return values;
    }
};

using CefV8ValueList = std::vector<CefRefPtr<CefV8Value>>;

class CefV8Handler : public virtual CefBase {
public:
    // Runs the native function `name`. True when handled; a non-empty `exception` is thrown in
    // the page as the function's exception.
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
                         const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
                         CefString& exception) = 0;
};
