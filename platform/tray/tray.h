#pragma once
// The notification-area icon as a record and one call, as the classic desktop API has it,
// backed by Qt's system tray icon. Mouse events on the icon come back as the callback message
// with the mouse message number in lParam.
#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace ts::tray {

enum : unsigned { NIF_MESSAGE = 1, NIF_ICON = 2, NIF_TIP = 4 };
enum : unsigned { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };
enum : int { WM_USER = 1024, WM_LBUTTONDOWN = 513, WM_LBUTTONDBLCLK = 515, WM_RBUTTONDOWN = 516,
             WM_MBUTTONDOWN = 519 };

// Receives (message, lParam) as a window receives the callback message.
using Callback = std::function<void(unsigned message, int lParam)>;

struct NOTIFYICONDATA {
    unsigned cbSize = 88;
    Callback hWnd;            // who receives the callback message
    unsigned uID = 0;
    unsigned uFlags = 0;
    unsigned uCallbackMessage = 0;
    QIcon hIcon;
    QString szTip;            // at most 63 characters are kept
};

// Adds, modifies or deletes the icon described by the record; true when the call was taken.
bool Shell_NotifyIcon(unsigned message, const NOTIFYICONDATA &data);

// Whether the desktop has a notification area to hold the icon. Without one a hidden window
// could never be brought back.
bool IsAvailable();
// Tests stand in for the desktop's answer; std::nullopt asks the desktop again.
void SetAvailableOverride(std::optional<bool> available);

// Says when the notification area goes away while an icon is shown (the desktop is asked every
// two seconds from the first icon on): a window hidden to the icon can then no longer be reached.
class AreaWatch : public QObject {
    Q_OBJECT
signals:
    void Gone();
};
AreaWatch &Area();

// What the notification area shows now for an identifier (for tests and diagnostics).
struct State {
    bool present = false;
    QIcon icon;
    QString tip;
};
State Current(unsigned uID);

// Delivers a mouse event on the icon as the desktop would (used by tests).
void SimulateMouse(unsigned uID, int lParam);

} // namespace ts::tray
