// Embedded resources by "launcher://" URL or bare name.
#pragma once

#include <string>

// The resource name of a URL or bare name: every "launcher://" removed, then every "/" written
// "__". Nothing is decoded or cut: a query or an escape becomes part of the name.
std::wstring resource_name(const std::wstring& url_or_name);

// The bytes of the embedded resource named by `url_or_name` (any case), or, when there is none,
// the text "Resource not found: " followed by the looked-up name (each UTF-16 unit's low byte).
std::string load_resource(const std::wstring& url_or_name);
