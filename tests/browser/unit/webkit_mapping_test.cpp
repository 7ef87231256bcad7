// Tables of the WebKitGTK backend's translations that need no display.
#include <gtest/gtest.h>

#include <vector>

#include "browser/webkit/context_menu.h"
#include "browser/webkit/webkit_browser.h"

namespace {

TEST(LoadErrorNumbers, EngineErrorsMapToTheFrameworksNumbers) {
    struct Case {
        GQuark domain;
        int code;
        cef_errorcode_t expected;
    };
    const Case cases[] = {
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, ERR_ABORTED},
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, ERR_ABORTED},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, ERR_ABORTED},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, ERR_FILE_NOT_FOUND},
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, ERR_FILE_NOT_FOUND},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, ERR_CONNECTION_REFUSED},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, ERR_NAME_NOT_RESOLVED},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, ERR_NAME_NOT_RESOLVED},
        {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, ERR_NAME_NOT_RESOLVED},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, ERR_CONNECTION_TIMED_OUT},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, ERR_FAILED},
        {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, ERR_FAILED},
        {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, ERR_FAILED},
    };
    for (const Case& c : cases) {
        GError* error = g_error_new_literal(c.domain, c.code, "x");
        EXPECT_EQ(webkit_backend::map_load_error(error), c.expected)
            << g_quark_to_string(c.domain) << " " << c.code;
        g_error_free(error);
    }
}

TEST(EngineMenu, DownloadItemsAreRemoved) {
    const WebKitContextMenuAction built[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,  WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    };
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (WebKitContextMenuAction action : built) {
        webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
    }
    webkit_backend::remove_download_items(menu);
    std::vector<WebKitContextMenuAction> left;
    for (GList* it = webkit_context_menu_get_items(menu); it != nullptr; it = it->next) {
        left.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data)));
    }
    EXPECT_EQ(left, (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                                          WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                                                          WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
                                                          WEBKIT_CONTEXT_MENU_ACTION_RELOAD}));
    g_object_unref(menu);
}

TEST(MenuLabels, AccessKeysBecomeMnemonics) {
    EXPECT_EQ(webkit_backend::mnemonic_label("&Show DevTools"), "_Show DevTools");
    EXPECT_EQ(webkit_backend::mnemonic_label("Test &patching"), "Test _patching");
    EXPECT_EQ(webkit_backend::mnemonic_label("Fish && Chips"), "Fish & Chips");
    EXPECT_EQ(webkit_backend::mnemonic_label("snake_case"), "snake__case");
    EXPECT_EQ(webkit_backend::mnemonic_label("end&"), "end_");
}

}  // namespace
