// Script values of the JavaScriptCore GLib API as CefV8Value. Renderer's main thread only.
#pragma once

#include <jsc/jsc.h>

#include <string>
#include <vector>

#include "browser/cef_v8.h"

// Wraps `value` (a reference is taken). Getters follow the framework's binding: a value of
// another type reads as that type's default (0, false, 0.0, empty text), numbers are ints when
// they are integral and fit, and strings keep every character (NULs included).
//
// `units_reader` (see make_units_reader; may be null) reads a string's units.
CefRefPtr<CefV8Value> make_v8_value(JSCValue* value, JSCValue* units_reader = nullptr);
// A function of `context` that gives a string's UTF-16 units as a Uint16Array, in one copy
// and whatever the characters (a string's JSON form, read otherwise, takes six bytes for each
// control character), or first the length of a long one. Made before the document's own
// scripts run, it uses no function those scripts could replace. A new reference; null when it
// cannot be made.
JSCValue* make_units_reader(JSCContext* context);
// The wrapped value of a CefV8Value made by make_v8_value; null for any other.
JSCValue* v8_value_jsc(CefRefPtr<CefV8Value> value);
