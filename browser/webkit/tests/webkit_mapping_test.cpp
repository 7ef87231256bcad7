// Tables of the WebKitGTK backend's translations that need no display.
#include <gtest/gtest.h>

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

TEST(MenuLabels, AccessKeysBecomeMnemonics) {
    EXPECT_EQ(webkit_backend::mnemonic_label("&Show DevTools"), "_Show DevTools");
    EXPECT_EQ(webkit_backend::mnemonic_label("Test &patching"), "Test _patching");
    EXPECT_EQ(webkit_backend::mnemonic_label("Fish && Chips"), "Fish & Chips");
    EXPECT_EQ(webkit_backend::mnemonic_label("snake_case"), "snake__case");
    EXPECT_EQ(webkit_backend::mnemonic_label("end&"), "end_");
}

}  // namespace
