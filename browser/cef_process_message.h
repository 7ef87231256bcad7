// CefProcessMessage: a named message between the renderer and the browser process.
#pragma once

#include "browser/cef_base.h"
#include "browser/cef_string.h"
#include "browser/cef_values.h"

enum CefProcessId {
    PID_BROWSER,
    PID_RENDERER,
};

class CefProcessMessage : public virtual CefBase {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name);

    bool IsValid() const { return true; }
    CefString GetName() const { return name_; }
    CefRefPtr<CefListValue> GetArgumentList() const { return arguments_; }
    CefRefPtr<CefProcessMessage> Copy() const;

private:
    explicit CefProcessMessage(const CefString& name)
        : name_(name), arguments_(CefListValue::Create()) {}

    CefString name_;
    CefRefPtr<CefListValue> arguments_;

    IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
