#include "forms.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace ts::forms {

TForm::TForm(QWidget *parent) : QWidget(parent) {}

void TForm::SetClientSizeCentred(int width, int height)
{
    setFixedSize(width, height);
    if (QScreen *s = QGuiApplication::primaryScreen()) {
        const QRect r = s->availableGeometry();
        move(r.x() + (r.width() - width) / 2, r.y() + (r.height() - height) / 2);
    }
}

TLabel::TLabel(QWidget *parent) : QLabel(parent) {}

void TLabel::SetColors(const QColor &text, const QColor &background)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Window, background);
    setPalette(p);
    setAutoFillBackground(background.alpha() != 0);
}

TLabel *MakeMessageLabel(QWidget *owner, const char *name, const QString &caption)
{
    auto *l = Make<TLabel>(owner, name);
    l->SetCaption(caption);
    l->hide();
    return l;
}

TPanel::TPanel(QWidget *parent) : QFrame(parent) { setFrameShape(QFrame::NoFrame); }

void TPanel::SetColor(const QColor &c)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, c);
    setPalette(p);
    setAutoFillBackground(true);
}

TImage::TImage(QWidget *parent) : QLabel(parent) {}

TImageButton::TImageButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void TImageButton::SetPicture(const QPixmap &picture)
{
    m_picture = picture;
    // The picture under the mouse: the same, a little brighter.
    QImage img = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            line[x] = qRgba(qMin(255, qRed(c) + 40), qMin(255, qGreen(c) + 40),
                            qMin(255, qBlue(c) + 40), qAlpha(c));
        }
    }
    m_hot = QPixmap::fromImage(img);
    update();
}

QSize TImageButton::sizeHint() const { return m_picture.isNull() ? QSize(22, 22) : m_picture.size(); }

void TImageButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPixmap &pm = (m_hover && !m_hot.isNull()) ? m_hot : m_picture;
    const int d = isDown() ? 1 : 0;
    p.drawPixmap(d, d, pm);
}

void TImageButton::enterEvent(QEnterEvent *e)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void TImageButton::leaveEvent(QEvent *e)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

TTimer::TTimer(QObject *parent) : QTimer(parent) {}

void TTimer::SetEnabled(bool on)
{
    m_enabled = on;
    if (on)
        start();
    else
        stop();
}

void TTimer::SetInterval(int ms)
{
    setInterval(ms);
    if (m_enabled)
        start(); // a running timer starts its new interval afresh
}

TMenuItem::TMenuItem(QObject *parent) : QAction(parent) {}

void TMenuItem::SetImageIndex(int index)
{
    m_imageIndex = index;
    setIcon(m_images && index >= 0 ? QIcon(m_images->Image(index)) : QIcon());
}

TPopupMenu::TPopupMenu(QWidget *parent) : QMenu(parent) {}

TMenuItem *TPopupMenu::AddItem(const char *name, const QString &caption, int imageIndex,
                               TImageList *images)
{
    auto *item = Make<TMenuItem>(this, name);
    item->SetCaption(caption);
    item->SetImages(images);
    item->SetImageIndex(imageIndex);
    addAction(item);
    return item;
}

TComboBox::TComboBox(QWidget *parent) : QComboBox(parent) { setEditable(false); }

TLedDisplay::TLedDisplay(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TLedDisplay::SetText(const QString &t)
{
    if (t == m_text)
        return;
    m_text = t;
    update();
}

void TLedDisplay::SetColors(const QColor &on, const QColor &off)
{
    m_on = on;
    m_off = off;
    update();
}

void TLedDisplay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    f.setStyleHint(QFont::Monospace);
    f.setBold(true);
    f.setPixelSize(qMax(8, height() - 6));
    p.setFont(f);
    // Unlit "8"s behind the text give the look of an LED panel.
    QString ghost = m_text;
    for (QChar &c : ghost)
        if (c.isDigit())
            c = u'8';
    p.setPen(m_off);
    p.drawText(rect(), Qt::AlignCenter, ghost);
    p.setPen(m_on);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

TScrollingText::TScrollingText(QWidget *parent) : QWidget(parent)
{
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this]() {
        m_step = (m_step + 1) % Steps;
        update();
    });
}

void TScrollingText::SetScrolling(bool on)
{
    if (on)
        m_timer.start();
    else
        m_timer.stop();
}

void TScrollingText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    QFont f(QStringLiteral("Verdana"));
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(Qt::white);
    const int lineHeight = p.fontMetrics().height() + 4;
    const int total = height() + lineHeight * int(m_lines.size());
    const int offset = height() - (m_step * total) / Steps;
    for (int i = 0; i < m_lines.size(); ++i)
        p.drawText(QRect(0, offset + i * lineHeight, width(), lineHeight), Qt::AlignHCenter,
                   m_lines[i]);
}

} // namespace ts::forms
