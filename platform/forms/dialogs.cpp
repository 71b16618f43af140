/*
 * Shows every message box through one function that checks, in order, the ending flag, then a test
 * hook, then a real QMessageBox. Flags split into a button nibble (low four bits) and an icon
 * nibble (next four).
 */
#include "dialogs.h"

#include "application.h"

#include <QLoggingCategory>
#include <QMessageBox>

#include <atomic>

Q_LOGGING_CATEGORY(lcForms, "ts.forms", QtInfoMsg)

namespace ts::forms {
namespace {
// Atomic because SetEnding may be called from a thread other than the one showing boxes.
std::atomic<bool> g_ending{false};

MessageBoxHook &hook()
{
    static MessageBoxHook h;
    return h;
}
} // namespace

MessageBoxHook SetMessageBoxHook(MessageBoxHook h)
{
    // The previous hook is returned so a test can put it back.
    MessageBoxHook old = std::move(hook());
    hook() = std::move(h);
    return old;
}

void SetEnding(bool ending) { g_ending = ending; }

bool Ending() { return g_ending; }

int MessageBox(QWidget *parent, const QString &text, const QString &title, unsigned flags)
{
    // Checked before the hook, so once ending even a test hook receives no boxes.
    if (g_ending) {
        qCWarning(lcForms).noquote() << title + QStringLiteral(": ") + text;
        return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
    }
    if (hook())
        return hook()(text, title, flags);

    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    // MB_YESNO | MB_ICONQUESTION = 0x24: 0x20 picks the question icon here, 0x04 the Yes/No
    // buttons below.
    switch (flags & 0xF0) {
    case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    if ((flags & 0x0F) == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Closing the box without choosing Yes counts as No.
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

void ShowMessage(const QString &text)
{
    MessageBox(nullptr, text, TApplication::Title(), MB_OK);
}

} // namespace ts::forms
