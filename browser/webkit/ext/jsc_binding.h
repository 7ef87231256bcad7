// Script values of the JavaScriptCore GLib API as CefV8Value. Renderer's main thread only.
#pragma once

#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "browser/cef_v8.h"

// Wraps `value` (a reference is taken). Getters follow the framework's binding: a value of
// another type reads as that type's default (0, false, 0.0, empty text), numbers are ints when
// they are integral and fit, and strings keep every character (NULs included).
CefRefPtr<CefV8Value> make_v8_value(JSCValue* value);
// The wrapped value of a CefV8Value made by make_v8_value; null for any other.
JSCValue* v8_value_jsc(CefRefPtr<CefV8Value> value);
