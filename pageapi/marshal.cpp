#include "pageapi/marshal.h"

#include <cstring>

#include "browser/cef_process_message.h"

namespace {

void copy_arg(char letter, CefV8Value& value, CefListValue& list, std::size_t i) {
    switch (letter) {
        case ApiArg<int>::letter: return ApiArg<int>::copy(value, list, i);
        case ApiArg<bool>::letter: return ApiArg<bool>::copy(value, list, i);
        case ApiArg<double>::letter: return ApiArg<double>::copy(value, list, i);
        case ApiArg<std::wstring>::letter: return ApiArg<std::wstring>::copy(value, list, i);
        case ApiArg<std::vector<std::wstring>>::letter:
            return ApiArg<std::vector<std::wstring>>::copy(value, list, i);
    }
}

}  // namespace

bool marshal_call(std::span<const ApiSignature> table, const CefString& name,
                  const CefV8ValueList& arguments, CefListValue& list, CefString& exception) {
    for (const ApiSignature& entry : table) {
        if (!name.equals_utf8(entry.name)) continue;
        const std::size_t count = std::strlen(entry.args);
        if (arguments.size() != 2 + count) {
            exception = kInvalidArgumentCount;
            continue;
        }
        for (std::size_t k = 0; k < count; ++k) {
            copy_arg(entry.args[k], *arguments[2 + k], list, 2 + k);
        }
        return true;
    }
    return false;
}

void handle_native_call(std::span<const ApiSignature> table, const CefString& function_name,
                        const CefV8ValueList& arguments, CefBrowser* browser,
                        CefString& exception) {
    if (!function_name.equals_utf8("api_call")) {
        exception = kUnknownNativeFunction;
        return;
    }
    if (arguments.size() < 2) {
        exception = kNotEnoughArguments;
        return;
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("api");
    CefRefPtr<CefListValue> list = message->GetArgumentList();
    CefString name = arguments[0]->GetStringValue();
    list->SetString(0, name);
    list->SetInt(1, arguments[1]->GetIntValue());

    if (marshal_call(table, name, arguments, *list, exception)) {
        if (browser) browser->SendProcessMessage(PID_BROWSER, message);
        return;
    }
    if (exception.empty()) exception = kUnknownApiFunction;
}
