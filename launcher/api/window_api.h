// launcher.wnd.*: the page's control of the main window (g_main_window), and eight deprecated
// aliases directly under launcher. Every entry is noresult: it runs at once on the UI thread and
// only a failure reaches the page, as a console error.
#pragma once

#include <string>
#include <vector>

#include "pageapi/api_base.h"

struct WindowAPI_Impl : api_base<WindowAPI_Impl, ComponentAPI> {
    void beginMove();
    void moveTo(int x, int y);
    void moveBy(int dx, int dy);
    void makeFrameless(int cx, int cy);
    void resizeToClient(int cx, int cy);
    void minimize();
    void show(int nCmdShow);
    void close();
    void add_notify_icon();
    void delete_notify_icon();
    void set_notify_icon_menu(const std::vector<std::wstring>& items);

    // ComponentAPI methods:
    // Installs the end-of-drag callback, which tells the page where the window went.
    void init(CefBrowser* browser_in, BgThread* bg_thread_in) override;
    // Empties the window's callbacks, which point at this component without a reference.
    void on_shutdown() override;

    template <class V>
    static bool functions(V& v) {
        return v.def_noresult("wnd.beginMove", "", &WindowAPI_Impl::beginMove,
                              "Begin move window") ||
               v.def_noresult("wnd.moveTo", "x, y", &WindowAPI_Impl::moveTo,
                              "Move window to the specified position") ||
               v.def_noresult("wnd.moveBy", "dx, dy", &WindowAPI_Impl::moveBy,
                              "Move window by the specified amount of pixels") ||
               v.def_noresult("wnd.makeFrameless", "cx, cy", &WindowAPI_Impl::makeFrameless,
                              "Remove window frame and set window size") ||
               v.def_noresult("wnd.minimize", "", &WindowAPI_Impl::minimize, "Minimize window") ||
               v.def_noresult("wnd.show", "nCmdShow", &WindowAPI_Impl::show,
                              "Sets window show state. 0 - hide, 5 - show. See the Win32 "
                              "ShowWindow function for details") ||
               v.def_noresult("wnd.close", "", &WindowAPI_Impl::close, "Close window") ||
               v.def_noresult("wnd.add_notify_icon", "", &WindowAPI_Impl::add_notify_icon,
                              "Add icon to tray") ||
               v.def_noresult("wnd.delete_notify_icon", "", &WindowAPI_Impl::delete_notify_icon,
                              "Remove icon from tray") ||
               v.def_noresult("wnd.set_notify_icon_menu", "items",
                              &WindowAPI_Impl::set_notify_icon_menu,
                              "Add menu for the try icon. |items| is an array of strings") ||
               v.def_noresult("begin_move_2", "", &WindowAPI_Impl::beginMove,
                              "[DEPRECATED, use wnd.beginMove]") ||
               v.def_noresult("moveTo", "x, y", &WindowAPI_Impl::moveTo,
                              "[DEPRECATED, use wnd.*]") ||
               v.def_noresult("moveBy", "dx, dy", &WindowAPI_Impl::moveBy,
                              "[DEPRECATED, use wnd.*]") ||
               v.def_noresult("makeFrameless", "cx, cy", &WindowAPI_Impl::makeFrameless,
                              "[DEPRECATED, use wnd.*]") ||
               v.def_noresult("resizeToClient", "cx, cy", &WindowAPI_Impl::resizeToClient,
                              "[DEPRECATED]") ||
               v.def_noresult("minimize", "", &WindowAPI_Impl::minimize,
                              "[DEPRECATED, use wnd.*]") ||
               v.def_noresult("show", "nCmdShow", &WindowAPI_Impl::show,
                              "[DEPRECATED, use wnd.*]") ||
               v.def_noresult("close", "", &WindowAPI_Impl::close, "[DEPRECATED, use wnd.*]");
    }

    // The window section of the page script: the two callbacks' defaults, then the wrappers.
    static const char kCallbacksScript[];
    static void write_js(JsGenVisitor& visitor);
};

CefRefPtr<ComponentAPI> make_window_api();
