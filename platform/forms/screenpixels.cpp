/*
 * Reads and sets window and pointer positions in the X server's own pixels, using the XCB
 * connection Qt already holds instead of Qt's scaled coordinates. Each function first asks
 * Connection for that connection and gives up when there is none, so on other platforms it returns
 * nothing or false. Each query sends a request and blocks for its reply, and the Reply holder
 * releases that reply with free.
 */
#include "screenpixels.h"

#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace ts::forms {
namespace {

xcb_connection_t *Connection()
{
    // This is null when no application object exists or Qt is not running on X11.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

struct FreeReply {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

} // namespace

std::optional<QPoint> ScreenPixelPosition(QWidget *window)
{
    xcb_connection_t *c = Connection();
    if (!c || !window || !window->isWindow())
        return std::nullopt;
    const auto id = xcb_window_t(window->winId());
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr));
    if (!geometry)
        return std::nullopt;
    // Its place on the root window, through any frame a window manager put around it.
    const Reply<xcb_translate_coordinates_reply_t> onRoot(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, geometry->root, 0, 0), nullptr));
    if (!onRoot)
        return std::nullopt;
    return QPoint(onRoot->dst_x, onRoot->dst_y);
}

std::optional<QPoint> PointerScreenPixel(QWidget *window)
{
    xcb_connection_t *c = Connection();
    if (!c || !window)
        return std::nullopt;
    const Reply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, xcb_window_t(window->winId())), nullptr));
    if (!pointer || !pointer->same_screen)
        return std::nullopt;
    return QPoint(pointer->root_x, pointer->root_y);
}

bool MoveToScreenPixel(QWidget *window, QPoint at)
{
    xcb_connection_t *c = Connection();
    if (!c || !window || !window->isWindow())
        return false;
    // The protocol carries the signed coordinates in 32-bit fields.
    const uint32_t values[] = {uint32_t(int32_t(at.x())), uint32_t(int32_t(at.y()))};
    xcb_configure_window(c, xcb_window_t(window->winId()), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    // The configure request gets no answer, and the flush sends it to the server at once, so true
    // means only that the move was asked for.
    xcb_flush(c);
    return true;
}

} // namespace ts::forms
