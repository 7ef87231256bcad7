// Binding of an extension source's native function declarations.
//
// An extension source declares its native functions as "native function NAME();" inside its own
// function, so they are visible only there. Before the source is evaluated, each declaration
// becomes "var NAME = globalThis[HOLDER].NAME;": the backend puts an object holding the native
// functions on the global object under HOLDER, evaluates the source, then deletes HOLDER, so no
// page script can reach them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline constexpr char kNativeHolder[] = "__kelvor_native";

// Each bound NAME is appended to `names` when it is given.
std::string bind_native_functions(std::string_view source, std::string_view holder = kNativeHolder,
                                  std::vector<std::string>* names = nullptr);
