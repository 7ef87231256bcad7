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
// The API reaches only the main frame and frames of the main frame's origin (an opaque origin,
// as of a sandboxed or data: frame, is never the same). Each document such a frame shows gets a
// number of its own; messages carry the number of the document that sent them, and answers come
// back as one user message per batch: the document's number and the script, run here in that
// document if it is still shown and dropped otherwise. A batch for number 0 runs in the document
// the main frame shows.
#include <webkit2/webkit-web-extension.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
std::vector<Extension> g_extensions;
std::string g_hidden_name;  // the global that carries native functions while an extension runs
CefRefPtr<CefApp> g_app;

// A document that has the API: the frame that shows it and its script context, held while the
// document is shown (the engine makes a context object anew whenever none is held, and keeps
// what it made for it).
struct Document {
    WebKitFrame* frame;
    JSCContext* context;
    JSCValue* settle;        // kSettle, made in the document before its own scripts ran
    JSCValue* units;         // make_units_reader's, made then too
    JSCValue* settle_units;  // kSettleUnits, made then too
    JSCValue* call_each;     // kCallEachSource, made then too
};

// Settles page calls from a kAnswerData array; what one throws is reported as an uncaught
// exception would be, and the next one still runs.
constexpr char kSettle[] =
    "(function(a){for(var k=0;k<a.length;k+=3){var m=a[k+1];"
    "try{launcher._end_call(a[k],m&1?a[k+2]:void 0,m&2?a[k+2]:void 0)}"
    "catch(e){reportError(e)}}})";

// Settles one page call from a kAnswerUnits segment: the string is made from the units in an
// ArrayBuffer (`n` of them) a piece at a time, with functions taken before the document's own
// scripts ran.
constexpr char kSettleUnits[] =
    "(function(){var R=Reflect.apply,f=String.fromCharCode,U=Uint16Array;"
    "return function(id,m,b,n){var s='';for(var i=0;i<n;i+=8192)"
    "s+=R(f,null,new U(b,i*2,n-i<8192?n-i:8192));"
    "try{launcher._end_call(id,m&1?s:void 0,m&2?s:void 0)}catch(e){reportError(e)}}})()";

// The documents that have the API by number, and the number of the one each frame shows. A
// frame's entries go when it shows another document or when the frame itself goes.
std::unordered_map<guint64, Document> g_documents;
std::unordered_map<WebKitFrame*, guint64> g_frame_documents;
// The main frame of each page by the page's id, once it has had a document.
std::unordered_map<guint64, WebKitFrame*> g_main_frames;

guint64 new_document_number() {
    guint64 number = 0;
    while (number == 0 || g_documents.count(number))
        number = (guint64{g_random_int()} << 32) | g_random_int();
    return number;
}

void drop_document(guint64 number) {
    auto found = g_documents.find(number);
    if (found == g_documents.end()) return;
    Document document = found->second;
    g_documents.erase(found);
    g_clear_object(&document.settle);
    g_clear_object(&document.units);
    g_clear_object(&document.settle_units);
    g_clear_object(&document.call_each);
    g_clear_object(&document.context);
}

void forget_frame(gpointer, GObject* frame) {
    std::erase_if(g_main_frames, [frame](const auto& entry) {
        return entry.second == reinterpret_cast<WebKitFrame*>(frame);
    });
    auto found = g_frame_documents.find(reinterpret_cast<WebKitFrame*>(frame));
    if (found == g_frame_documents.end()) return;
    const guint64 number = found->second;
    g_frame_documents.erase(found);
    drop_document(number);
}

// `frame` now shows a document with the number `number` (0: one without the API), whose
// context is `context` (a reference is taken).
void set_frame_document(WebKitFrame* frame, guint64 number, JSCContext* context) {
    auto [entry, added] = g_frame_documents.try_emplace(frame, number);
    guint64 previous = 0;
    if (added) {
        g_object_weak_ref(G_OBJECT(frame), forget_frame, nullptr);
    } else {
        previous = std::exchange(entry->second, number);
    }
    if (number) {
        JSCValue* settle = jsc_context_evaluate(context, kSettle, sizeof kSettle - 1);
        JSCValue* settle_units =
            jsc_context_evaluate(context, kSettleUnits, sizeof kSettleUnits - 1);
        JSCValue* call_each =
            jsc_context_evaluate(context, kCallEachSource, sizeof kCallEachSource - 1);
        g_documents[number] =
            Document{frame,        static_cast<JSCContext*>(g_object_ref(context)),
                     settle,       make_units_reader(context),
                     settle_units, call_each};
    }
    drop_document(previous);
}

// Calls of one turn of this process's main loop go to the browser process together: the first
// few at once, so a lone call waits for nothing and a page that makes a few calls and then stays
// busy (or is ended) has them in the launcher as before, and a flood's calls after those as one
// message per run of calls of one document when the turn ends (or when the run grows long, or
// before this process replies to a message). Each message costs both processes far more than the
// bytes of a call. Order is kept: a call of another document first sends the run before it.
struct PendingCalls {
    guint64 page_id = 0;
    guint64 document = 0;
    std::string name;
    std::string lists;  // the calls' argument lists, back to back (message_codec.h)
    std::size_t count = 0;
};
PendingCalls g_pending_calls;
std::size_t g_turn_calls = 0;  // calls sent at once in this turn
// A run goes once it holds this many calls or bytes: a message of thousands of calls keeps the
// launcher's threads waiting while one of them reads it (a page's archive applied slower
// without a bound; 16 to 256 calls a message did alike).
constexpr std::size_t kCallsPerMessage = 64;
constexpr std::size_t kCallsAtOnce = 8;
constexpr std::size_t kLongCallRun = 256 * 1024;

void send_to_browser(guint64 page_id, const std::string& name, GVariant* parameters) {
    WebKitWebPage* page =
        g_extension ? webkit_web_extension_get_page(g_extension, page_id) : nullptr;
    if (!page) {
        g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(name.c_str(), parameters),
                                         nullptr, nullptr, nullptr);
}

void send_pending_calls() {
    if (g_pending_calls.lists.empty()) return;
    PendingCalls calls = std::exchange(g_pending_calls, PendingCalls{});
    send_to_browser(calls.page_id, calls.name,
                    encode_calls(calls.document, std::move(calls.lists)));
}

// A source that stays attached to the main loop: each iteration's preparation ends the turn,
// and the calls it left go first in that iteration. (A new idle for each lone call cost the
// web process a further turn of its main loop for every call.)
gboolean turn_prepare(GSource*, gint* timeout) {
    *timeout = -1;
    g_turn_calls = 0;
    return !g_pending_calls.lists.empty();
}

gboolean turn_check(GSource*) { return !g_pending_calls.lists.empty(); }

gboolean turn_dispatch(GSource*, GSourceFunc, gpointer) {
    send_pending_calls();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_turn_funcs = {turn_prepare, turn_check, turn_dispatch, nullptr, nullptr, nullptr};

void attach_turn_source() {
    GSource* source = g_source_new(&g_turn_funcs, sizeof(GSource));
    g_source_set_priority(source, G_PRIORITY_HIGH);
    g_source_attach(source, nullptr);
    g_source_unref(source);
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
        if (!webkit_web_extension_get_page(g_extension, page_id_)) return false;
        std::string name = message->GetName().ToString();
        const CefListValue& list = *message->GetArgumentList();
        PendingCalls& pending = g_pending_calls;
        if (g_turn_calls < kCallsAtOnce && pending.lists.empty()) {
            send_to_browser(page_id_, name, encode_message(document_, list));
            ++g_turn_calls;
            return true;
        }
        // Behind calls still waiting, even in a new turn: they go first.
        if (pending.page_id != page_id_ || pending.document != document_ || pending.name != name)
            send_pending_calls();
        pending.page_id = page_id_;
        pending.document = document_;
        pending.name = std::move(name);
        append_list(pending.lists, list);
        if (pending.lists.size() >= kLongCallRun || ++pending.count >= kCallsPerMessage)
            send_pending_calls();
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

// One native function of an extension in one document.
struct NativeFunction {
    const Extension* extension;
    std::string name;
    guint64 page_id;
    guint64 document;
};

JSCValue* call_native(GPtrArray* args, gpointer data) {
    auto* function = static_cast<NativeFunction*>(data);
    JSCContext* context = jsc_context_get_current();
    const auto document = g_documents.find(function->document);
    JSCValue* units = document != g_documents.end() ? document->second.units : nullptr;
    CefV8ValueList arguments;
    arguments.reserve(args->len);
    for (guint i = 0; i < args->len; ++i) {
        arguments.push_back(
            make_v8_value(static_cast<JSCValue*>(g_ptr_array_index(args, i)), units));
    }
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    CefRefPtr<CefV8Context> outer = g_current_context;
    g_current_context = new RendererContext(function->page_id, function->document);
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

// True for the main frame and for frames of its origin; never for an opaque origin (a sandboxed
// or data: frame), whose access to the main frame fails as a cross-origin one does. Asked of a
// fresh document, before any of its own scripts ran.
bool frame_gets_api(WebKitFrame* frame, JSCContext* context) {
    if (webkit_frame_is_main_frame(frame)) return true;
    static constexpr char kSameOrigin[] =
        "(function(){try{return self.origin!=='null'&&top.origin===self.origin}"
        "catch(e){return false}})()";
    JSCValue* value = jsc_context_evaluate(context, kSameOrigin, sizeof kSameOrigin - 1);
    const bool same = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_clear_object(&value);
    jsc_context_clear_exception(context);
    return same;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    if (world != webkit_script_world_get_default()) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (webkit_frame_is_main_frame(frame)) g_main_frames[webkit_web_page_get_id(page)] = frame;
    if (!frame_gets_api(frame, context)) {
        set_frame_document(frame, 0, nullptr);
        g_object_unref(context);
        return;
    }
    const guint64 document = new_document_number();
    set_frame_document(frame, document, context);
    const guint64 page_id = webkit_web_page_get_id(page);
    for (const Extension& extension : g_extensions) {
        run_extension(extension, context, page_id, document);
    }
    g_object_unref(context);
}

// "ID,MASK," and the units of a kAnswerUnits segment, given to kSettleUnits.
JSCValue* run_units_segment(const Document& document, const char* text, std::size_t size) {
    const std::string_view segment(text, size);
    int id = 0;
    int mask = 0;
    const std::size_t first = segment.find(',');
    const std::size_t second = segment.find(',', first + 1);
    if (second == std::string_view::npos) return nullptr;
    const auto [id_end, id_error] = std::from_chars(text, text + first, id);
    const auto [mask_end, mask_error] = std::from_chars(text + first + 1, text + second, mask);
    const std::size_t bytes = size - second - 1;
    if (id_error != std::errc() || id_end != text + first || mask_error != std::errc() ||
        mask_end != text + second || bytes % sizeof(char16_t) != 0) {
        return nullptr;
    }
    JSCValue* array = jsc_value_new_typed_array(document.context, JSC_TYPED_ARRAY_UINT16,
                                                bytes / sizeof(char16_t));
    if (!array) return nullptr;
    if (bytes)
        std::memcpy(jsc_value_typed_array_get_data(array, nullptr), text + second + 1, bytes);
    JSCValue* buffer = jsc_value_typed_array_get_buffer(array);
    JSCValue* result = jsc_value_function_call(
        document.settle_units, G_TYPE_INT, id, G_TYPE_INT, mask, JSC_TYPE_VALUE, buffer,
        G_TYPE_DOUBLE, static_cast<double>(bytes / sizeof(char16_t)), G_TYPE_NONE);
    g_object_unref(buffer);
    g_object_unref(array);
    return result;
}

// Runs one segment of a batch in the document's context.
void run_answer_segment(const Document& document, char kind, const char* text, std::size_t size) {
    JSCContext* context = document.context;
    JSCValue* result = nullptr;
    if (kind == kAnswerScript) {
        result = jsc_context_evaluate_with_source_uri(context, text, static_cast<gssize>(size),
                                                      webkit_frame_get_uri(document.frame), 1);
    } else if (kind == kAnswerData || kind == kAnswerCalls) {
        JSCValue* function = kind == kAnswerData ? document.settle : document.call_each;
        JSCValue* data = function ? jsc_value_new_from_json(context, text) : nullptr;
        if (data) {
            result = jsc_value_function_call(function, JSC_TYPE_VALUE, data, G_TYPE_NONE);
            g_object_unref(data);
        }
    } else if (kind == kAnswerUnits && document.settle_units) {
        result = run_units_segment(document, text, size);
    }
    g_clear_object(&result);
    jsc_context_clear_exception(context);
}

// The main frame's document; 0 when it has none with the API.
guint64 main_frame_document(WebKitWebPage* page) {
    auto main = g_main_frames.find(webkit_web_page_get_id(page));
    if (main == g_main_frames.end()) return 0;
    WebKitFrame* frame = main->second;
    // Asked first: a document that has run no script yet gets its number here.
    JSCContext* context =
        webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    g_object_unref(context);
    auto found = g_frame_documents.find(frame);
    return found == g_frame_documents.end() ? 0 : found->second;
}

// Runs a batch: "(tay)", the number of the document it is for and the batch.
void run_answers(WebKitWebPage* page, GVariant* parameters) {
    guint64 number = 0;
    g_variant_get_child(parameters, 0, "t", &number);
    if (number == kMainFrameDocument) number = main_frame_document(page);
    auto found = g_documents.find(number);
    if (found == g_documents.end()) return;
    WebKitFrame* frame = found->second.frame;
    // Asked first: a frame whose next document has run no script yet gets its number here,
    // and the answers of the one before are dropped.
    JSCContext* context =
        webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
    g_object_unref(context);
    found = g_documents.find(number);
    if (found == g_documents.end() || found->second.frame != frame) return;
    // Held: a script may replace the document, and its entry with it.
    Document document = found->second;
    g_object_ref(document.context);
    if (document.settle) g_object_ref(document.settle);
    if (document.settle_units) g_object_ref(document.settle_units);
    if (document.call_each) g_object_ref(document.call_each);
    GVariant* batch = g_variant_get_child_value(parameters, 1);
    gsize size = 0;
    const auto* bytes =
        static_cast<const char*>(g_variant_get_fixed_array(batch, &size, sizeof(char)));
    for_each_answer_segment(bytes, size, [&](char kind, const char* text, std::size_t length) {
        run_answer_segment(document, kind, text, length);
    });
    g_variant_unref(batch);
    g_clear_object(&document.settle);
    g_clear_object(&document.settle_units);
    g_clear_object(&document.call_each);
    g_object_unref(document.context);
}

// The reply, when the sender wants one, goes once the batch has run (or was dropped).
gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (g_strcmp0(webkit_user_message_get_name(message), kAnswersMessage) != 0) return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tay)")))
        run_answers(page, parameters);
    send_pending_calls();  // the calls the batch made reach the browser before its reply
    webkit_user_message_send_reply(message, webkit_user_message_new(kAnswersMessage, nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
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
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    attach_turn_source();
}
