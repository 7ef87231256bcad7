// The bare WebKitGTK program the launcher's browser layer is measured against: a 900x600
// window, a page from a custom scheme, and a web-process extension whose native function sends
// a user message that the UI process answers by evaluating script. Nothing of the launcher.
//
// Usage: browser_bare --ext-dir DIR --url URL
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kStartPage[] =
    "<!DOCTYPE html><html><head><title>bare</title></head><body>bare start page</body></html>";

void serve(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(kStartPage, sizeof kStartPage - 1, nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, sizeof kStartPage - 1);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, "text/html");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The text as a JavaScript string literal.
std::string quote(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

gboolean on_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
    const char* name = webkit_user_message_get_name(message);
    if (std::strcmp(name, "quit") == 0) {
        gtk_main_quit();
        return TRUE;
    }
    gint32 id = 0;
    const char* text = "";
    g_variant_get(webkit_user_message_get_parameters(message), "(i&s)", &id, &text);
    std::string script = "bare._end_call(" + std::to_string(id) + "," + quote(text) + ",undefined)";
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // As the launcher does at every load end: the main resource's status.
    if (event == WEBKIT_LOAD_FINISHED) webkit_web_view_get_main_resource(view);
}

}  // namespace

int main(int argc, char** argv) {
    const char* ext_dir = nullptr;
    const char* url = "bare://start.html";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--ext-dir") == 0) ext_dir = argv[i + 1];
        if (std::strcmp(argv[i], "--url") == 0) url = argv[i + 1];
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    if (ext_dir) webkit_web_context_set_web_extensions_directory(context, ext_dir);
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                                TRUE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_message), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, url);
    gtk_main();
    return 0;
}
