#pragma once
// Message boxes with the flags and results of the classic desktop API, and a hook through
// which tests answer them instead of a person.
#include <QString>
#include <functional>

class QWidget;

namespace ts::forms {

enum MessageBoxFlags : unsigned {
    MB_OK = 0x00,
    MB_YESNO = 0x04,
    MB_ICONHAND = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,     // 48
    MB_ICONINFORMATION = 0x40, // 64
};

enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows a modal message box and returns the button chosen.
int MessageBox(QWidget *parent, const QString &text, const QString &title, unsigned flags);

// Once the program is really being ended (a signal, the session going away) nobody may be
// there to answer a box, and a box would hold the end of the program for ever. From then on
// every box, the standard failure report's too, is written to the log (category "ts.forms")
// instead of being shown, and answers OK, or No to a question.
void SetEnding(bool ending);
bool Ending();

// The plain message dialog with one OK button, titled with the application title.
void ShowMessage(const QString &text);

// Tests install a hook that receives every box (text, title, flags) and returns the answer.
// The plain dialog reaches the hook with flags MB_OK and the application title.
using MessageBoxHook = std::function<int(const QString &text, const QString &title, unsigned flags)>;
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

} // namespace ts::forms
