#include "browser/webkit/context_menu.h"

#include <gio/gio.h>

#include "browser/webkit/webkit_browser.h"

namespace webkit_backend {
namespace {

class ContextMenuParams : public CefContextMenuParams {
public:
    ContextMenuParams(int type_flags, std::string link_url)
        : type_flags_(type_flags), link_url_(std::move(link_url)) {}

    int GetTypeFlags() override { return type_flags_; }
    CefString GetLinkUrl() override { return CefString(link_url_); }

private:
    int type_flags_;
    std::string link_url_;
    IMPLEMENT_REFCOUNTING(ContextMenuParams);
};

// What one of our menu items runs when chosen; owned by the item's action.
struct MenuCommand {
    CefRefPtr<WebKitBrowser> browser;
    CefRefPtr<CefContextMenuHandler> handler;
    CefRefPtr<CefContextMenuParams> params;
    int command_id;
};

void run_command(GSimpleAction*, GVariant*, gpointer data) {
    auto* command = static_cast<MenuCommand*>(data);
    if (!command->browser->view()) return;
    command->handler->OnContextMenuCommand(command->browser, command->browser->GetMainFrame(),
                                           command->params, command->command_id, EVENTFLAG_NONE);
}

void free_command(gpointer data, GClosure*) { delete static_cast<MenuCommand*>(data); }

class MenuModel : public CefMenuModel {
public:
    MenuModel(WebKitContextMenu* menu, WebKitBrowser* browser,
              CefRefPtr<CefContextMenuHandler> handler, CefRefPtr<CefContextMenuParams> params)
        : menu_(menu),
          browser_(browser),
          handler_(std::move(handler)),
          params_(std::move(params)) {}

    bool Clear() override {
        webkit_context_menu_remove_all(menu_);
        return true;
    }
    int GetCount() override { return static_cast<int>(webkit_context_menu_get_n_items(menu_)); }
    bool AddSeparator() override {
        webkit_context_menu_append(menu_, webkit_context_menu_item_new_separator());
        return true;
    }
    bool AddItem(int command_id, const CefString& label) override {
        std::string name = "kelvor-menu-" + std::to_string(command_id);
        GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
        g_signal_connect_data(action, "activate", G_CALLBACK(run_command),
                              new MenuCommand{browser_, handler_, params_, command_id},
                              free_command, GConnectFlags(0));
        std::string text = mnemonic_label(label.ToString());
        webkit_context_menu_append(menu_, webkit_context_menu_item_new_from_gaction(
                                              G_ACTION(action), text.c_str(), nullptr));
        g_object_unref(action);
        return true;
    }

private:
    WebKitContextMenu* menu_;  // borrowed for the duration of the context-menu signal
    CefRefPtr<WebKitBrowser> browser_;
    CefRefPtr<CefContextMenuHandler> handler_;
    CefRefPtr<CefContextMenuParams> params_;
    IMPLEMENT_REFCOUNTING(MenuModel);
};

bool is_download_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return true;
        default: return false;
    }
}

}  // namespace

void remove_download_items(WebKitContextMenu* menu) {
    // The menu's list changes as items go: walk a copy.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it != nullptr; it = it->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
        if (is_download_action(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
}

int context_type_flags(WebKitHitTestResult* hit) {
    int flags = CM_TYPEFLAG_NONE;
    if (webkit_hit_test_result_context_is_link(hit)) flags |= CM_TYPEFLAG_LINK;
    if (webkit_hit_test_result_context_is_image(hit) ||
        webkit_hit_test_result_context_is_media(hit)) {
        flags |= CM_TYPEFLAG_MEDIA;
    }
    if (webkit_hit_test_result_context_is_selection(hit)) flags |= CM_TYPEFLAG_SELECTION;
    if (webkit_hit_test_result_context_is_editable(hit)) flags |= CM_TYPEFLAG_EDITABLE;
    // The page itself was clicked when nothing more specific was.
    if (flags == CM_TYPEFLAG_NONE) flags = CM_TYPEFLAG_PAGE;
    return flags;
}

std::string mnemonic_label(const std::string& label) {
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        char c = label[i];
        if (c == '&' && i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            ++i;
        } else if (c == '&') {
            out += '_';
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return out;
}

bool build_context_menu(WebKitBrowser* browser, CefRefPtr<CefContextMenuHandler> handler,
                        WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    CefRefPtr<CefContextMenuParams> params =
        new ContextMenuParams(context_type_flags(hit), link ? link : "");
    remove_download_items(menu);
    CefRefPtr<MenuModel> model = new MenuModel(menu, browser, handler, params);
    handler->OnBeforeContextMenu(browser, browser->GetMainFrame(), params, model);
    return model->GetCount() > 0;
}

}  // namespace webkit_backend
