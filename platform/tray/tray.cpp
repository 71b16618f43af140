#include "tray.h"

#include <QApplication>
#include <QHash>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace ts::tray {
namespace {

struct Entry {
    QSystemTrayIcon *icon = nullptr;
    NOTIFYICONDATA data;
};

QHash<unsigned, Entry> &entries()
{
    static QHash<unsigned, Entry> e;
    return e;
}

void deliver(unsigned uID, int lParam)
{
    auto it = entries().find(uID);
    if (it == entries().end())
        return;
    const NOTIFYICONDATA &d = it->data;
    if ((d.uFlags & NIF_MESSAGE) && d.hWnd)
        d.hWnd(d.uCallbackMessage, lParam);
}

void apply(Entry &e, const NOTIFYICONDATA &data)
{
    if (data.uFlags & NIF_ICON)
        e.data.hIcon = data.hIcon;
    if (data.uFlags & NIF_TIP)
        e.data.szTip = data.szTip.left(63);
    if (data.uFlags & NIF_MESSAGE) {
        e.data.hWnd = data.hWnd;
        e.data.uCallbackMessage = data.uCallbackMessage;
    }
    e.data.uFlags = data.uFlags | (e.data.uFlags & (NIF_ICON | NIF_TIP | NIF_MESSAGE));
    e.icon->setIcon(e.data.hIcon);
    e.icon->setToolTip(e.data.szTip);
}

// Qt's window for an icon in an X notification area asks for a slot of 22 x 22 of its own pixels,
// which on a scaled screen is larger than the 22 screen pixels the area gives in height: the slot
// then grows wide and the icon, painted to fit the height, fills only part of it. The window asks
// for 22 of the screen's pixels instead, so that the slot is square and the icon fills it.
void FitIconWindows()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->inherits("QSystemTrayIconSys"))
            continue;
        const int side = int(std::ceil(22.0 / top->devicePixelRatioF() - 0.01));
        if (top->minimumSize() != QSize(side, side))
            top->setMinimumSize(side, side);  // the area sizes the slot from this hint
    }
}

// Asks the desktop every two seconds whether its notification area is still there while an
// icon is shown, and says so once when it goes.
void WatchArea()
{
    static QTimer *timer = nullptr;
    static bool present = false;
    if (timer)
        return;
    timer = new QTimer(&Area());
    present = IsAvailable();
    QObject::connect(timer, &QTimer::timeout, timer, []() {
        if (entries().isEmpty())
            return;
        FitIconWindows();  // also for an icon window made when an area came later
        const bool now = IsAvailable();
        if (present && !now)
            emit Area().Gone();
        present = now;
    });
    timer->start(2000);
}

} // namespace

AreaWatch &Area()
{
    static AreaWatch *watch = new AreaWatch;  // lives as long as the program
    return *watch;
}

bool Shell_NotifyIcon(unsigned message, const NOTIFYICONDATA &data)
{
    switch (message) {
    case NIM_ADD: {
        if (entries().contains(data.uID))
            return false;
        Entry e;
        e.icon = new QSystemTrayIcon();
        e.data.uID = data.uID;
        const unsigned id = data.uID;
        QObject::connect(e.icon, &QSystemTrayIcon::activated, e.icon,
                         [id](QSystemTrayIcon::ActivationReason reason) {
                             switch (reason) {
                             case QSystemTrayIcon::Trigger: deliver(id, WM_LBUTTONDOWN); break;
                             case QSystemTrayIcon::DoubleClick: deliver(id, WM_LBUTTONDBLCLK); break;
                             case QSystemTrayIcon::Context: deliver(id, WM_RBUTTONDOWN); break;
                             case QSystemTrayIcon::MiddleClick: deliver(id, WM_MBUTTONDOWN); break;
                             default: break;
                             }
                         });
        apply(e, data);
        e.icon->show();
        FitIconWindows();
        entries().insert(data.uID, e);
        WatchArea();
        return true;
    }
    case NIM_MODIFY: {
        auto it = entries().find(data.uID);
        if (it == entries().end())
            return false;
        apply(*it, data);
        return true;
    }
    case NIM_DELETE: {
        auto it = entries().find(data.uID);
        if (it == entries().end())
            return false;
        it->icon->hide();
        delete it->icon;
        entries().erase(it);
        return true;
    }
    default:
        return false;
    }
}

namespace {
std::optional<bool> &availableOverride()
{
    static std::optional<bool> o;
    return o;
}
} // namespace

bool IsAvailable()
{
    if (availableOverride())
        return *availableOverride();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SetAvailableOverride(std::optional<bool> available) { availableOverride() = available; }

State Current(unsigned uID)
{
    State s;
    auto it = entries().find(uID);
    if (it != entries().end()) {
        s.present = true;
        s.icon = it->data.hIcon;
        s.tip = it->data.szTip;
    }
    return s;
}

void SimulateMouse(unsigned uID, int lParam) { deliver(uID, lParam); }

} // namespace ts::tray
