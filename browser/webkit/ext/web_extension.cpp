// The renderer side of the layer, loaded by the engine into each of its web processes.
//
// At start it rebuilds the global command line from the browser process's arguments (the
// initialisation data), asks the application for its object and lets its render-process handler
// register the extensions. Each time a frame gets a fresh global object (window-object-cleared,
// default script world) every extension runs there. An extension's
// "native function NAME();" becomes "var NAME = <hidden>.NAME;": the hidden global holds the
// native functions only while the extension runs, so the name stays private to the scope that
// declared it. A native function calls the extension's handler with the script arguments; an
// exception text from the handler is thrown in the page at once (jsc_context_throw).
//
// Every document the main frame shows gets a number of its own; messages carry the number of
// the document that sent them, and the browser process runs a script meant for one document
// through the runner of the isolated world kDocumentWorld, which compares the numbers.
#include <webkit2/webkit-web-extension.h>

#include <map>
#include <string>
#include <vector>

#include "browser/cef_app.h"
#include "browser/cef_command_line.h"
#include "browser/cef_v8_context.h"
#include "browser/v8_extension.h"
#include "browser/webkit/ext/jsc_binding.h"
#include "browser/webkit/message_codec.h"

namespace {

struct Extension {
    std::string name;
    std::string code;                  // with the native declarations rewritten
    std::vector<std::string> natives;  // declared native function names
    CefRefPtr<CefV8Handler> handler;
};

WebKitWebExtension* g_extension = nullptr;
WebKitScriptWorld* g_document_world = nullptr;
std::vector<Extension> g_extensions;
// Page id -> the number of the document its main frame shows.
std::map<guint64, guint64> g_documents;
std::string g_hidden_name;  // the global that carries native functions while an extension runs
CefRefPtr<CefApp> g_app;

guint64 new_document_number() {
    guint64 number = 0;
    while (number == 0)
        number = (guint64{g_random_int()} << 32) | g_random_int();
    return number;
}

guint64 shown_document(guint64 page_id) {
    auto found = g_documents.find(page_id);
    return found == g_documents.end() ? 0 : found->second;
}

// The browser seen from a renderer: its page, through which messages reach the browser process.
class RendererBrowser : public CefBrowser {
public:
    RendererBrowser(guint64 page_id, guint64 document) : page_id_(page_id), document_(document) {}

    CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
    CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
    int GetIdentifier() override { return static_cast<int>(page_id_); }
    bool IsSame(CefRefPtr<CefBrowser> that) override {
        return that && that->GetIdentifier() == GetIdentifier();
    }
    bool SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override {
        if (target != PID_BROWSER || !message || !g_extension) return false;
        WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id_);
        if (!page) return false;
        std::string name = message->GetName().ToString();
        WebKitUserMessage* user_message = webkit_user_message_new(
            name.c_str(), encode_message(document_, *message->GetArgumentList()));
        webkit_web_page_send_message_to_view(page, user_message, nullptr, nullptr, nullptr);
        return true;
    }

private:
    guint64 page_id_;
    guint64 document_;
    IMPLEMENT_REFCOUNTING(RendererBrowser);
};

class RendererContext : public CefV8Context {
public:
    RendererContext(guint64 page_id, guint64 document) : page_id_(page_id), document_(document) {}
    CefRefPtr<CefBrowser> GetBrowser() override { return new RendererBrowser(page_id_, document_); }
    CefRefPtr<CefFrame> GetFrame() override { return nullptr; }

private:
    guint64 page_id_;
    guint64 document_;
    IMPLEMENT_REFCOUNTING(RendererContext);
};

// The context of the native call under way; the renderer's main thread is the only one here.
CefRefPtr<CefV8Context> g_current_context;

// One native function of an extension in one frame.
struct NativeFunction {
    const Extension* extension;
    std::string name;
    guint64 page_id;
    guint64 document;  // of the main frame it was made in; 0 in a subframe: the one shown
};

JSCValue* call_native(GPtrArray* args, gpointer data) {
    auto* function = static_cast<NativeFunction*>(data);
    JSCContext* context = jsc_context_get_current();
    CefV8ValueList arguments;
    arguments.reserve(args->len);
    for (guint i = 0; i < args->len; ++i) {
        arguments.push_back(make_v8_value(static_cast<JSCValue*>(g_ptr_array_index(args, i))));
    }
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    CefRefPtr<CefV8Context> outer = g_current_context;
    const guint64 document =
        function->document ? function->document : shown_document(function->page_id);
    g_current_context = new RendererContext(function->page_id, document);
    function->extension->handler->Execute(CefString(function->name), nullptr, arguments, retval,
                                          exception);
    g_current_context = outer;
    if (!exception.empty()) { jsc_context_throw(context, exception.ToString().c_str()); }
    JSCValue* result = retval ? v8_value_jsc(retval) : nullptr;
    return result ? static_cast<JSCValue*>(g_object_ref(result)) : jsc_value_new_undefined(context);
}

void free_native(gpointer data) { delete static_cast<NativeFunction*>(data); }

void run_extension(const Extension& extension, JSCContext* context, guint64 page_id,
                   guint64 document) {
    JSCValue* holder = jsc_value_new_object(context, nullptr, nullptr);
    for (const std::string& name : extension.natives) {
        JSCValue* function = jsc_value_new_function_variadic(
            context, name.c_str(), G_CALLBACK(call_native),
            new NativeFunction{&extension, name, page_id, document}, free_native, JSC_TYPE_VALUE);
        jsc_value_object_set_property(holder, name.c_str(), function);
        g_object_unref(function);
    }
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_define_property_data(global, g_hidden_name.c_str(),
                                          JSC_VALUE_PROPERTY_CONFIGURABLE, holder);
    std::string uri = "extension://" + extension.name;
    JSCValue* result = jsc_context_evaluate_with_source_uri(
        context, extension.code.data(), static_cast<gssize>(extension.code.size()), uri.c_str(), 1);
    if (JSCException* exception = jsc_context_get_exception(context)) {
        char* report = jsc_exception_report(exception);
        g_printerr("extension %s: %s\n", extension.name.c_str(), report);
        g_free(report);
        jsc_context_clear_exception(context);
    }
    jsc_value_object_delete_property(global, g_hidden_name.c_str());
    g_clear_object(&result);
    g_object_unref(global);
    g_object_unref(holder);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (world != webkit_script_world_get_default()) return;
    const guint64 page_id = webkit_web_page_get_id(page);
    guint64 document = 0;
    if (webkit_frame_is_main_frame(frame)) {
        document = new_document_number();
        g_documents[page_id] = document;
    }
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    for (const Extension& extension : g_extensions) {
        run_extension(extension, context, page_id, document);
    }
    g_object_unref(context);
}

// kDocumentRunner(number, code, url) in the document world of a page's main frame.
void run_in_document(JSCValue* number, JSCValue* code, JSCValue* url, gpointer data) {
    const auto page_id = static_cast<guint64>(GPOINTER_TO_SIZE(data));
    WebKitWebPage* page =
        g_extension ? webkit_web_extension_get_page(g_extension, page_id) : nullptr;
    char* text = jsc_value_to_string(number);
    const guint64 document = g_ascii_strtoull(text, nullptr, 10);
    g_free(text);
    if (!page || document == 0) return;
    // Asked first: a document that has run no script yet gets its number here.
    JSCContext* context = webkit_frame_get_js_context_for_script_world(
        webkit_web_page_get_main_frame(page), webkit_script_world_get_default());
    if (document != shown_document(page_id)) {
        g_object_unref(context);
        return;
    }
    GBytes* script = jsc_value_to_string_as_bytes(code);
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(script, &size));
    char* uri = jsc_value_to_string(url);
    JSCValue* result = jsc_context_evaluate_with_source_uri(context, bytes ? bytes : "",
                                                            static_cast<gssize>(size), uri, 1);
    g_free(uri);
    g_bytes_unref(script);
    g_clear_object(&result);
    jsc_context_clear_exception(context);
    g_object_unref(context);
}

void on_document_world_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                               gpointer) {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* runner = jsc_value_new_function(
        context, kDocumentRunner, G_CALLBACK(run_in_document),
        GSIZE_TO_POINTER(static_cast<gsize>(webkit_web_page_get_id(page))), nullptr, G_TYPE_NONE, 3,
        JSC_TYPE_VALUE, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    jsc_context_set_value(context, kDocumentRunner, runner);
    g_object_unref(runner);
    g_object_unref(context);
}

}  // namespace

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return g_current_context; }

bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
    if (!handler) return false;
    Extension extension;
    extension.name = extension_name.ToString();
    extension.code =
        bind_native_functions(javascript_code.ToString(), g_hidden_name, &extension.natives);
    extension.handler = handler;
    g_extensions.push_back(std::move(extension));
    return true;
}

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* user_data) {
    g_extension = extension;
    g_hidden_name = "__native_" + std::to_string(g_random_int()) + std::to_string(g_random_int());

    std::vector<std::string> args;
    if (user_data && g_variant_is_of_type(user_data, G_VARIANT_TYPE("as"))) {
        gsize count = 0;
        const gchar** strings = g_variant_get_strv(user_data, &count);
        args.assign(strings, strings + count);
        g_free(strings);
    }
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    CefRefPtr<CefCommandLine> command_line = CefCommandLine::GetGlobalCommandLine();
    command_line->InitFromArgv(static_cast<int>(argv.size()), argv.data());

    g_app = CefRendererApp();
    if (g_app) {
        g_app->OnBeforeCommandLineProcessing(CefString("renderer"), command_line);
        if (CefRefPtr<CefRenderProcessHandler> handler = g_app->GetRenderProcessHandler()) {
            handler->OnWebKitInitialized();
        }
    }
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
    g_document_world = webkit_script_world_new_with_name(kDocumentWorld);
    g_signal_connect(g_document_world, "window-object-cleared",
                     G_CALLBACK(on_document_world_cleared), nullptr);
}
