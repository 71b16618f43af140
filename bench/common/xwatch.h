/*
 * MapWatch opens its own connection to the X server and asks the root window to report the mapping
 * of its children. WaitMapped reads map events until one belongs to the given process. WaitPainted
 * and Grab read pixels back from that window, and Describe gives its title and size. Times come
 * from MonotonicNs, the clock realprogram.h uses, so they compare directly with a program's
 * StartedNs. Ok() tells whether the connection and the subscription were made.
 */
#pragma once
// The X display as a user sees it: which windows of a process are mapped, when, and what they show.
#include "realprogram.h"

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

// Watches the X display for top-level windows being mapped.
class MapWatch {
public:
    // A null display name means DISPLAY is used. screenNumber receives the default screen, and the
    // loop walks the roots up to it. On a connection error the constructor returns with m_ok still
    // false.
    MapWatch()
    {
        int screenNumber = 0;
        m_c = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_c))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_c));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
        // Substructure notifications on the root deliver a MapNotify for each top-level window
        // that gets mapped; without this mask no such event arrives.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = Atom("_NET_WM_PID");
        m_nameAtom = Atom("_NET_WM_NAME");
        m_utf8 = Atom("UTF8_STRING");
        // The attribute change has no reply, so the flush is what sends it to the server now.
        xcb_flush(m_c);
        m_ok = true;
    }
    ~MapWatch() { xcb_disconnect(m_c); }
    bool Ok() const { return m_ok; }

    // Waits until a window of process pid is mapped (deadline on the monotonic clock); the window
    // (0 at the deadline) and when its mapping was seen.
    xcb_window_t WaitMapped(pid_t pid, int64_t deadlineNs, int64_t *whenNs)
    {
        // Waiting on the connection's descriptor for at most 1 ms per round keeps the deadline
        // check to about a millisecond. The inner loop drains every queued event before the next
        // wait.
        while (MonotonicNs() < deadlineNs) {
            pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
            poll(&p, 1, 1);
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
                // The time is when the event was read here, not when the server mapped the window.
                const int64_t now = MonotonicNs();
                xcb_window_t w = 0;
                // The high bit marks events sent by another client; masking it lets those count as
                // map notices too.
                if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    auto *m = reinterpret_cast<xcb_map_notify_event_t *>(e);
                    // Override-redirect windows such as popups and menus are skipped. A window
                    // without _NET_WM_PID gives 0 and never matches a running pid.
                    if (!m->override_redirect && PidOf(m->window) == uint32_t(pid))
                        w = m->window;
                }
                free(e);
                if (w) {
                    *whenNs = now;
                    return w;
                }
            }
        }
        return 0;
    }
    // Waits until the middle row of the window holds more than one colour; when, or 0 at the deadline.
    int64_t WaitPainted(xcb_window_t w, int64_t deadlineNs)
    {
        // The geometry is read once, so a resize during the wait is not followed.
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        if (!g)
            return 0;
        const uint16_t width = g->width, height = g->height;
        free(g);
        while (MonotonicNs() < deadlineNs) {
            // Reads one row, the middle one, with all planes; for a 602 x 276 window that is row
            // 138, 602 pixels wide.
            xcb_get_image_reply_t *img = xcb_get_image_reply(
                m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, int16_t(height / 2), width, 1, ~0u), nullptr);
            const int64_t now = MonotonicNs();
            bool painted = false;
            if (img) {
                const uint8_t *d = xcb_get_image_data(img);
                // Pixels are taken as 4 bytes each. Only the first 3 bytes, the colour without the
                // padding byte, are compared with the first pixel, so a row of one colour, such as
                // a blank window, does not count as painted.
                const int n = xcb_get_image_data_length(img) / 4;
                for (int i = 1; i < n && !painted; ++i)
                    painted = memcmp(d, d + 4 * i, 3) != 0;
                free(img);
            }
            if (painted)
                return now;
            // Retries about every millisecond until the deadline.
            usleep(1000);
        }
        return 0;
    }
    // The pixels (32 bits each, blue first) of a rectangle of the window; empty when it cannot be read.
    QByteArray Grab(xcb_window_t w, int x, int y, int width, int height)
    {
        xcb_get_image_reply_t *img = xcb_get_image_reply(
            m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, int16_t(x), int16_t(y), uint16_t(width), uint16_t(height),
                          ~0u),
            nullptr);
        if (!img)
            return {};
        QByteArray out(reinterpret_cast<const char *>(xcb_get_image_data(img)), xcb_get_image_data_length(img));
        free(img);
        // A reply of any other length, such as one with another pixel size, gives an empty result;
        // a 10 x 2 rectangle must come back as exactly 80 bytes.
        return out.size() == qsizetype(width) * height * 4 ? out : QByteArray();
    }
    QString Describe(xcb_window_t w)
    {
        QString title;
        // The title is requested as UTF8_STRING, up to 256 units of 32 bits (1024 bytes). A title
        // of another type, or none, leaves it empty, and the result is then only the size, as "
        // 640x480".
        xcb_get_property_reply_t *r =
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, m_nameAtom, m_utf8, 0, 256), nullptr);
        if (r) {
            title = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(r)),
                                      xcb_get_property_value_length(r));
            free(r);
        }
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr);
        if (g) {
            title += QStringLiteral(" %1x%2").arg(g->width).arg(g->height);
            free(g);
        }
        return title;
    }

private:
    xcb_atom_t Atom(const char *name)
    {
        // With only_if_exists at 0, the server creates the atom if it is missing; a failed request
        // gives atom 0.
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        free(r);
        return a;
    }
    uint32_t PidOf(xcb_window_t w)
    {
        xcb_get_property_reply_t *r =
            xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, w, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        uint32_t pid = 0;
        if (r && xcb_get_property_value_length(r) == 4)
            memcpy(&pid, xcb_get_property_value(r), 4);
        free(r);
        return pid;
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = 0, m_nameAtom = 0, m_utf8 = 0;
    bool m_ok = false;
};

