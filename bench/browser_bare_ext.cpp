// The bare program's web-process extension: a native function that sends each call to the UI
// process as a user message, and the page-side promise bookkeeping the answers settle.
#include <webkit2/webkit-web-extension.h>

namespace {

const char kPrelude[] =
    "var bare = {_id: 0, _pending: {},"
    " call: function (text) { var self = this; return new Promise(function (f, r) {"
    "   var id = self._id++; self._pending[id] = {f: f, r: r}; bare_native(id, text); }); },"
    " _end_call: function (id, result, error) { var p = this._pending[id]; delete "
    "this._pending[id];"
    "   if (p) { if (error) p.r(new Error(error)); else p.f(result); } },"
    " quit: function () { bare_quit(); } };";

WebKitWebExtension* g_extension = nullptr;

JSCValue* native_call(GPtrArray* args, gpointer page_id) {
    JSCContext* context = jsc_context_get_current();
    if (args->len >= 2) {
        gint32 id = jsc_value_to_int32(static_cast<JSCValue*>(g_ptr_array_index(args, 0)));
        char* text = jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(args, 1)));
        WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
        webkit_web_page_send_message_to_view(
            page, webkit_user_message_new("call", g_variant_new("(is)", id, text)), nullptr,
            nullptr, nullptr);
        g_free(text);
    }
    return jsc_value_new_undefined(context);
}

JSCValue* native_quit(GPtrArray*, gpointer page_id) {
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, GPOINTER_TO_SIZE(page_id));
    webkit_web_page_send_message_to_view(page, webkit_user_message_new("quit", nullptr), nullptr,
                                         nullptr, nullptr);
    return jsc_value_new_undefined(jsc_context_get_current());
}

void define(JSCContext* context, const char* name, GCallback callback, gpointer data) {
    JSCValue* function =
        jsc_value_new_function_variadic(context, name, callback, data, nullptr, JSC_TYPE_VALUE);
    jsc_context_set_value(context, name, function);
    g_object_unref(function);
}

void on_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    gpointer page_id = GSIZE_TO_POINTER(webkit_web_page_get_id(page));
    define(context, "bare_native", G_CALLBACK(native_call), page_id);
    define(context, "bare_quit", G_CALLBACK(native_quit), page_id);
    JSCValue* result = jsc_context_evaluate(context, kPrelude, -1);
    g_object_unref(result);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_cleared), nullptr);
}
