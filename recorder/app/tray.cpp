// The notification-area icon: its animation while recording and its menu.
#include "frmgravavideo.h"

#include "application.h"

#include <QApplication>
#include <QCursor>

using namespace ts::forms;
using namespace ts::tray;

namespace {

// The window as the operator sees it: shown and not minimised.
bool ShownNormally(const QWidget *window)
{
    return window->isVisible() && !window->isMinimized();
}

// Hidden or minimised: shown normally again, in front.
void ShowNormally(QWidget *window)
{
    window->showNormal();
    window->raise();
    window->activateWindow();
}

} // namespace

void TfrmGravaVideo::CreateTrayComponents()
{
    // MenuOcultar_Restaurar starts with the caption "Ocultar" and 5, the same pair
    // PopupTrayIconPopup sets while the window is shown normally.
    PopupTrayIcon = Make<TPopupMenu>(this, "PopupTrayIcon");
    MenuAtivar_Desativar = PopupTrayIcon->AddItem("MenuAtivar_Desativar", QStringLiteral("Gravar"), 7, ListaImagens);
    PopupTrayIcon->addSeparator()->setObjectName(QStringLiteral("N2"));
    MenuOcultar_Restaurar = PopupTrayIcon->AddItem("MenuOcultar_Restaurar", QStringLiteral("Ocultar"), 5, ListaImagens);
    PopupTrayIcon->addSeparator()->setObjectName(QStringLiteral("N1"));
    Fechar1 = PopupTrayIcon->AddItem("Fechar1", QStringLiteral("Fechar"), 4, ListaImagens);

    // The menu copies its hide and restore captions from lblOcultar and lblRestaurar each time it
    // opens.
    lblOcultar = MakeMessageLabel(this, "lblOcultar", QStringLiteral("Ocultar"));
    lblRestaurar = MakeMessageLabel(this, "lblRestaurar", QStringLiteral("Restaurar"));
    lblParar = MakeMessageLabel(this, "lblParar", QStringLiteral("Parar"));
    lblGravar = MakeMessageLabel(this, "lblGravar", QStringLiteral("Gravar"));

    // Runs just before each opening, so the hide/restore item always matches the window's state at
    // that moment.
    ConnectGuarded(PopupTrayIcon, &QMenu::aboutToShow, this, [this]() { PopupTrayIconPopup(); });
    ConnectGuarded(MenuAtivar_Desativar, &QAction::triggered, this, [this]() { MenuAtivar_DesativarClick(); });
    ConnectGuarded(MenuOcultar_Restaurar, &QAction::triggered, this, [this]() { MenuOcultar_RestaurarClick(); });
    ConnectGuarded(Fechar1, &QAction::triggered, this, [this]() { Fechar1Click(); });
    ConnectGuarded(TimerIcone, &QTimer::timeout, this, [this]() { TimerIconeTimer(); });
    ConnectGuarded(TimerPopup, &QTimer::timeout, this, [this]() { TimerPopupTimer(); });
    // Without the notification area a hidden window could never be reached again.
    ConnectGuarded(&ts::tray::Area(), &ts::tray::AreaWatch::Gone, this, [this]() {
        // Only a hidden window is brought back, as a minimised one; a visible window is left as it
        // is.
        if (!isVisible())
            showMinimized();
    });
}

void TfrmGravaVideo::AddTrayIcon()
{
    IconeBandeja.cbSize = 88;
    // Messages other than WM_USER are ignored; lParam carries the mouse message the icon received,
    // which WMIconeBandeja reads.
    IconeBandeja.hWnd = [this](unsigned message, int lParam) {
        if (message == unsigned(WM_USER))
            Guarded([this, lParam]() { WMIconeBandeja(lParam); });
    };
    IconeBandeja.uID = 1;
    IconeBandeja.uCallbackMessage = WM_USER;
    IconeBandeja.hIcon = windowIcon();
    IconeBandeja.szTip = QStringLiteral("Tevra Sentrav Vídeo 2010");
    IconeBandeja.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    Shell_NotifyIcon(NIM_ADD, IconeBandeja);
    // After the icon is added, it is switched to the first animation frame, the one ShowIconFrame
    // shows for frame 1.
    QApplication::setWindowIcon(QIcon(ImgIcone[0]->pixmap()));
    IconeBandeja.hIcon = QApplication::windowIcon();
    Shell_NotifyIcon(NIM_MODIFY, IconeBandeja);
}

void TfrmGravaVideo::RemoveTrayIcon()
{
    IconeBandeja.uFlags = 0;
    Shell_NotifyIcon(NIM_DELETE, IconeBandeja);
}

void TfrmGravaVideo::ShowIconFrame(int frame)
{
    // Frame runs from 1 to 8, as TimerIconeTimer keeps it, so ImgIcone[0] to ImgIcone[7] are used.
    QApplication::setWindowIcon(QIcon(ImgIcone[frame - 1]->pixmap()));
    IconeBandeja.hIcon = QApplication::windowIcon();
    Shell_NotifyIcon(NIM_MODIFY, IconeBandeja);
}

void TfrmGravaVideo::TimerIconeTimer()
{
    // From 8 the count goes to 9 and wraps to 1, so the animation cycles 1, 2, …, 8, 1.
    iQuadroIcone = iQuadroIcone + 1;
    if (iQuadroIcone > 8)
        iQuadroIcone = 1;
    ShowIconFrame(iQuadroIcone);
}

void TfrmGravaVideo::WMIconeBandeja(int lParam)
{
    // A left press toggles: a window shown normally is hidden, and a hidden or minimised one comes
    // back in front.
    if (lParam == WM_LBUTTONDOWN) {
        if (ShownNormally(this))
            hide();
        else
            ShowNormally(this);
    } else if (lParam == WM_RBUTTONDOWN) {
        // The menu is not opened here: TimerPopup opens it on its next timeout, at wherever the
        // cursor is then.
        TimerPopup->SetEnabled(true);
    }
}

void TfrmGravaVideo::TimerPopupTimer()
{
    // Disabled first, so each right press opens the menu only once.
    TimerPopup->SetEnabled(false);
    PopupTrayIcon->popup(QCursor::pos());
}

void TfrmGravaVideo::PopupTrayIconPopup()
{
    // The caption and image show what a click would do: hide while shown normally, restore
    // otherwise.
    if (ShownNormally(this)) {
        MenuOcultar_Restaurar->SetCaption(lblOcultar->Caption());
        MenuOcultar_Restaurar->SetImageIndex(5);
    } else {
        MenuOcultar_Restaurar->SetCaption(lblRestaurar->Caption());
        MenuOcultar_Restaurar->SetImageIndex(6);
    }
}

void TfrmGravaVideo::MenuAtivar_DesativarClick() { BAtivarClick(); }

void TfrmGravaVideo::MenuOcultar_RestaurarClick()
{
    // This uses the same test as a left press on the icon, but hides through BOcultarClick rather
    // than hide().
    if (ShownNormally(this))
        BOcultarClick();
    else
        ShowNormally(this);
}

void TfrmGravaVideo::Fechar1Click() { BSairClick(); }
