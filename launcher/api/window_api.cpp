#include "launcher/api/window_api.h"

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "launcher/main_window.h"
#include "pageapi/dispatch.h"
#include "pageapi/js_gen.h"
#include "pageapi/js_literal.h"

const char WindowAPI_Impl::kCallbacksScript[] =
    "\n"
    "    // --- window ---\n"
    "    launcher.wnd.on_move_stop = function(x, y) {};\n"
    "    launcher.wnd.on_move_stop.proto = 'launcher.wnd.on_move_stop(x, y)';\n"
    "\n"
    "    launcher.wnd.on_notify_icon_menu = function(idx) {\n"
    "        console.log('menu item', idx);\n"
    "    }\n"
    "    launcher.wnd.on_notify_icon_menu.proto = 'launcher.wnd.on_notify_icon_menu(idx)';\n"
    "    launcher.wnd.on_notify_icon_menu.help = 'Callback. Will be called on notify icon menu "
    "item clicks. |idx| is the index of the clicked item';\n";

namespace {

// A refused tray call, with the window's last error code and no key.
[[noreturn]] void throw_window_error() {
    throw boost::system::system_error(
        boost::system::error_code(g_main_window->last_error(), boost::system::system_category()));
}

}  // namespace

CefRefPtr<ComponentAPI> make_window_api() { return new WindowAPI_Impl(); }

void WindowAPI_Impl::write_js(JsGenVisitor& visitor) {
    visitor.out << kCallbacksScript;
    functions(visitor);
}

void WindowAPI_Impl::beginMove() {
    CEF_REQUIRE_UI_THREAD();
    g_main_window->begin_move();
}

void WindowAPI_Impl::moveTo(int x, int y) {
    CEF_REQUIRE_UI_THREAD();
    g_main_window->move_to(x, y);
}

void WindowAPI_Impl::moveBy(int dx, int dy) {
    CEF_REQUIRE_UI_THREAD();
    const WindowRect frame = g_main_window->window_rect();
    g_main_window->move_to(frame.left + dx, frame.top + dy);
}

void WindowAPI_Impl::makeFrameless(int cx, int cy) {
    CEF_REQUIRE_UI_THREAD();
    g_main_window->resize(cx, cy);
}

void WindowAPI_Impl::resizeToClient(int cx, int cy) {
    CEF_REQUIRE_UI_THREAD();
    g_main_window->resize(cx, cy);
}

void WindowAPI_Impl::minimize() {
    CEF_REQUIRE_UI_THREAD();
    g_main_window->minimize();
}

void WindowAPI_Impl::show(int nCmdShow) {
    CEF_REQUIRE_UI_THREAD();
    g_main_window->show(nCmdShow);
}

void WindowAPI_Impl::close() {
    CEF_REQUIRE_UI_THREAD();
    g_main_window->post_close();
}

void WindowAPI_Impl::add_notify_icon() {
    CEF_REQUIRE_UI_THREAD();
    if (!g_main_window->add_tray_icon()) throw_window_error();
}

void WindowAPI_Impl::delete_notify_icon() {
    CEF_REQUIRE_UI_THREAD();
    if (!g_main_window->remove_tray_icon()) throw_window_error();
}

void WindowAPI_Impl::set_notify_icon_menu(const std::vector<std::wstring>& items) {
    CEF_REQUIRE_UI_THREAD();
    g_main_window->tray_menu_items = items;
    g_main_window->tray_menu_callback = nullptr;
    // A plain pointer: on_shutdown empties the callback before this component goes.
    g_main_window->tray_menu_callback = [this](int index) {
        CEF_REQUIRE_UI_THREAD();
        execute_js(browser, make_js_call("launcher.wnd.on_notify_icon_menu", index));
    };
    g_main_window->tray_menu_changed();
}

void WindowAPI_Impl::init(CefBrowser* browser_in, BgThread* bg_thread_in) {
    CEF_REQUIRE_UI_THREAD();
    api_base::init(browser_in, bg_thread_in);
    if (!g_main_window) return;
    // A plain pointer, as for the tray menu.
    g_main_window->move_stop_callback = [this](int x, int y) {
        CEF_REQUIRE_UI_THREAD();
        execute_js(browser, make_js_call("launcher.wnd.on_move_stop", x, y));
    };
}

void WindowAPI_Impl::on_shutdown() {
    CEF_REQUIRE_UI_THREAD();
    if (!g_main_window) return;
    g_main_window->tray_menu_callback = nullptr;
    g_main_window->move_stop_callback = nullptr;
}
