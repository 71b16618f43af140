/*
 * Implements the thin Qt controls declared in forms.h: window placement and frame style, labels
 * that fit their caption and report clicks, picture buttons, timers, image lists, menus, a wheel
 * filter for scrolling pages, an LED dot-matrix display, a painted progress bar and scrolling
 * text. Image lists feed menu item icons: an item takes its icon from its list's image at its
 * index whenever either changes. The LED display keeps one picture per cell and character, and
 * empties that cache whenever the size, the cell count or the colours change.
 */
#include "forms.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace ts::forms {

TForm::TForm(QWidget *parent) : TControl(parent) {}

void TForm::SetClientSizeCentred(int width, int height)
{
    setFixedSize(width, height);
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(PlacedInside(QSize(width, height), s->availableGeometry()));
}

// Example: 800 x 600 in an area at (0,0) sized 1920 x 1040 gives (560, 220); a width of 2000 gives
// x = 1920 - 2000 = -80, so the left edge leaves the area and the right edge stays at 1920.
QPoint TForm::PlacedInside(QSize size, const QRect &area)
{
    // Centred where it fits. Where it does not, its right-hand side and its top stay in the
    // area, where the window's own buttons are.
    const int x = size.width() <= area.width() ? area.x() + (area.width() - size.width()) / 2
                                                : area.x() + area.width() - size.width();
    const int y = size.height() <= area.height() ? area.y() + (area.height() - size.height()) / 2 : area.y();
    return {x, y};
}

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    // The style is stored even when the frame flag does not change, as between bsSingle and
    // bsDialog.
    m_borderStyle = style;
    const bool frameless = style == bsNone;
    // Returning here avoids setWindowFlag when nothing changes, since setting the flags would hide
    // a shown window.
    if (windowFlags().testFlag(Qt::FramelessWindowHint) == frameless)
        return;
    // Changing the flags of a shown window hides it.
    const bool shown = isVisible();
    setWindowFlag(Qt::FramelessWindowHint, frameless);
    if (shown)
        show();
}

TLabel::TLabel(QWidget *parent) : TTextControl(parent) {}

void TLabel::SetCaption(const QString &c)
{
    setText(c);
    if (m_autoSize)
        Fit();
}

void TLabel::SetAutoSize(bool on)
{
    m_autoSize = on;
    if (on)
        Fit();
}

void TLabel::Fit()
{
    // The height is left as it is; only the width follows the caption and font.
    const int width = sizeHint().width();
    // AutoSized is emitted only when the width actually changes.
    if (width == this->width())
        return;
    resize(width, height());
    emit AutoSized();
}

void TLabel::changeEvent(QEvent *event)
{
    TTextControl::changeEvent(event);
    // A new font changes sizeHint, so the label refits after the base class has handled the
    // change.
    if (m_autoSize && event->type() == QEvent::FontChange)
        Fit();
}

void TLabel::SetColors(const QColor &text, const QColor &background)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Window, background);
    setPalette(p);
    // With the transparent default the background is not filled, so the parent shows through.
    setAutoFillBackground(background.alpha() != 0);
}

void TLabel::mousePressEvent(QMouseEvent *event)
{
    QLabel::mousePressEvent(event);
    // Any other button clears a pending click; the base handler runs first, so the press goes on
    // to the window.
    m_clickPressed = event->button() == Qt::LeftButton;
    m_pressGlobal = event->globalPosition().toPoint();
}

void TLabel::mouseMoveEvent(QMouseEvent *event)
{
    // Measured on the screen: the label may travel with the pointer when the press drags the window.
    if (m_clickPressed &&
        (event->globalPosition().toPoint() - m_pressGlobal).manhattanLength() >= QApplication::startDragDistance())
        m_clickPressed = false;
    QLabel::mouseMoveEvent(event);
}

void TLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // The inside test uses label coordinates and the distance test uses screen coordinates,
    // because a label carried along by a dragged window keeps its local position while the pointer
    // moves on the screen.
    const bool click = m_clickPressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint()) &&
                       (event->globalPosition().toPoint() - m_pressGlobal).manhattanLength() <
                           QApplication::startDragDistance();
    // Releasing another button while the left one is held leaves the pending click in place.
    if (event->button() == Qt::LeftButton)
        m_clickPressed = false;
    QLabel::mouseReleaseEvent(event);
    // The signal comes after the base handler, so the release is fully handled before listeners
    // run.
    if (click)
        emit Clicked();
}

TLabel *MakeMessageLabel(QWidget *owner, const char *name, const QString &caption)
{
    auto *l = Make<TLabel>(owner, name);
    l->SetCaption(caption);
    // Stays hidden until the code shows it with its message.
    l->hide();
    return l;
}

TPanel::TPanel(QWidget *parent) : QFrame(parent) { setFrameShape(QFrame::NoFrame); }

void TPanel::SetColor(const QColor &c)
{
    QPalette p = palette();
    p.setColor(QPalette::Window, c);
    setPalette(p);
    // Without auto fill the palette's Window colour would not be painted behind the panel.
    setAutoFillBackground(true);
}

TImage::TImage(QWidget *parent) : TControl(parent) {}

TImageButton::TImageButton(QWidget *parent) : TTextControl(parent)
{
    setCursor(Qt::PointingHandCursor);
    // A click on the button does not take the focus away from another control.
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
            // Each colour channel is raised by 40 and capped at 255: (230, 100, 0, 128) becomes
            // (255, 140, 40, 128).
            line[x] = qRgba(qMin(255, qRed(c) + 40), qMin(255, qGreen(c) + 40),
                            qMin(255, qBlue(c) + 40), qAlpha(c));
        }
    }
    m_hot = QPixmap::fromImage(img);
    update();
}

// Without a picture the button asks for 22 x 22.
QSize TImageButton::sizeHint() const { return m_picture.isNull() ? QSize(22, 22) : m_picture.size(); }

void TImageButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Falls back to the plain picture if no lighter one was made.
    const QPixmap &pm = (m_hover && !m_hot.isNull()) ? m_hot : m_picture;
    // While pressed the picture is drawn one pixel right and one pixel down.
    const int d = isDown() ? 1 : 0;
    p.drawPixmap(d, d, pm);
}

void TImageButton::enterEvent(QEnterEvent *e)
{
    m_hover = true;
    update();
    // The hover state and the repaint request are set before the base handler runs.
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
    // m_enabled records what was asked, so SetInterval knows whether to restart.
    m_enabled = on;
    if (on)
        start();
    else
        stop();
}

void TTimer::SetInterval(int ms)
{
    setInterval(ms);
    // While disabled only the interval is stored; the timer stays stopped.
    if (m_enabled)
        start(); // a running timer starts its new interval afresh
}

TImageList::TImageList(int width, int height, QObject *parent)
    : QObject(parent), m_width(qMax(1, width)), m_height(qMax(1, height))
{
}

int TImageList::Add(const QImage &image)
{
    QImage img = image.convertToFormat(QImage::Format_ARGB32);
    if (img.size() != QSize(m_width, m_height))
        img = img.scaled(m_width, m_height);
    m_images.append(img);
    emit Changed();
    // The new image is always last, so its index is Count() - 1.
    return Count() - 1;
}

void TImageList::Clear()
{
    m_images.clear();
    emit Changed();
}

QImage TImageList::Image(int index) const
{
    // An out-of-range index returns a null image instead of failing.
    return index >= 0 && index < Count() ? m_images[index] : QImage();
}

TMenuItem::TMenuItem(QObject *parent) : QAction(parent) {}

void TMenuItem::SetImageIndex(int index)
{
    m_imageIndex = index;
    // No list or a negative index clears the icon; an index past the list's end gets a null image
    // from Image.
    setIcon(m_images && index >= 0 ? QIcon(QPixmap::fromImage(m_images->Image(index))) : QIcon());
}

TPopupMenu::TPopupMenu(QWidget *parent) : QMenu(parent) {}

TMenuItem *TPopupMenu::AddItem(const char *name, const QString &caption, int imageIndex,
                               TImageList *images)
{
    auto *item = Make<TMenuItem>(this, name);
    item->SetCaption(caption);
    // The list must be set before the index: SetImages reapplies the old index (-1, which clears
    // the icon), and the next call then picks the image.
    item->SetImages(images);
    item->SetImageIndex(imageIndex);
    addAction(item);
    return item;
}

void TPopupMenu::PopupOnRightClick(QWidget *control)
{
    // CustomContextMenu makes the control emit the requested position in its own coordinates,
    // which the lambda converts to the screen for exec.
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(control, &QWidget::customContextMenuRequested, this,
            [this, control](const QPoint &at) { exec(control->mapToGlobal(at)); });
}

namespace {
// Lets a wheel event go on to the control's parents unless the operator gave the control the
// focus (a click, the tab key, a shortcut) or works it; focus set by the program does not count.
class WheelFilter : public QObject {
public:
    // Parented to the control, so the filter is destroyed with it.
    explicit WheelFilter(QWidget *control) : QObject(control), m_control(control) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn:
            switch (static_cast<QFocusEvent *>(event)->reason()) {
            case Qt::MouseFocusReason:
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason: m_chosen = true; break;
            case Qt::PopupFocusReason:
            // Returning from a popup or from another window keeps the earlier choice unchanged.
            case Qt::ActiveWindowFocusReason: break; // back from the list or another window
            // Focus given by the program, such as setFocus, ends the operator's choice.
            default: m_chosen = false; break;
            }
            // Focus, mouse and key events are only observed, never consumed.
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::KeyPress: // the operator works the control that has the focus already
            m_chosen = true;
            return false;
        case QEvent::Wheel:
            if (m_chosen && m_control->hasFocus())
                return false;
            // Ignoring the event while returning true keeps it from the control and lets
            // QApplication pass the wheel on to the parents; an accepted event would stop here.
            event->ignore();
            return true;
        default: return false;
        }
    }

private:
    QWidget *m_control;
    bool m_chosen = false;
};
} // namespace

void WheelOnlyWhenFocused(QWidget *control)
{
    control->setFocusPolicy(Qt::StrongFocus);
    auto *filter = new WheelFilter(control);
    control->installEventFilter(filter);
    // A scroll area receives wheel and mouse events on its viewport, so the same filter, with its
    // one m_chosen, watches it too.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(control))
        area->viewport()->installEventFilter(filter);
}

TComboBox::TComboBox(QWidget *parent) : TControl(parent)
{
    setEditable(false);
    WheelOnlyWhenFocused(this);
}

namespace {
struct LedGlyph {
    char c;
    unsigned char rows[7];
};
// 5 x 7 dot-matrix letters; the leftmost dot is bit 4.
constexpr LedGlyph kLedFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}}, {'=', {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};
// Returned for characters the font lacks, so they show as a cell of unlit dots.
constexpr unsigned char kLedBlank[7] = {};
} // namespace

TLedDisplay::TLedDisplay(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

const unsigned char *TLedDisplay::Glyph(QChar c)
{
    // Lower-case letters share the upper-case glyphs; the search is linear over the table.
    const QChar u = c.toUpper();
    for (const LedGlyph &g : kLedFont)
        if (u == QLatin1Char(g.c))
            return g.rows;
    return kLedBlank;
}

void TLedDisplay::SetText(const QString &t)
{
    // Unchanged text schedules no repaint.
    if (t == m_text)
        return;
    m_text = t;
    update();
}

void TLedDisplay::SetCharacters(int n)
{
    // At least one cell; a new count changes the dot pitch, so every cached cell picture is
    // dropped.
    m_characters = qMax(1, n);
    m_cells.clear();
    update();
}

void TLedDisplay::SetColors(const QColor &on, const QColor &off)
{
    m_on = on;
    m_off = off;
    m_cells.clear();
    update();
}

void TLedDisplay::resizeEvent(QResizeEvent *)
{
    // Dot positions depend on the size, so the cache is emptied; the resize itself brings a
    // repaint.
    m_cells.clear();
}

void TLedDisplay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The whole widget is filled because WA_OpaquePaintEvent tells Qt it need not clear the
    // background.
    p.fillRect(rect(), Qt::black);

    // Each cell is 5 dots wide with one dot of space after it; the matrix is centred.
    const int columns = m_characters * 6 - 1;
    // The pitch fits both directions with a one-pixel margin: a 200 x 40 widget with 47 columns
    // gives min(198 / 47, 38 / 7) = min(4.21, 5.43) = 4.21.
    const qreal pitch = qMin((width() - 2.0) / columns, (height() - 2.0) / 7.0);
    // A widget two pixels wide or high, or smaller, gets only the black fill.
    if (pitch <= 0)
        return;
    // A dot is 82 % of the pitch, leaving a gap between neighbouring dots.
    const qreal dot = pitch * 0.82;
    const qreal x0 = (width() - columns * pitch) / 2.0;
    const qreal y0 = (height() - 7 * pitch) / 2.0;
    const qreal ratio = devicePixelRatioF();

    // Right-aligned in the cells; a longer text keeps its first characters.
    QString shown = m_text.left(m_characters);
    // Example with 8 cells: "12:05" becomes "   12:05", and "ABCDEFGHIJ" becomes "ABCDEFGH".
    shown = QString(m_characters - shown.size(), u' ') + shown;
    for (int i = 0; i < m_characters; ++i) {
        // The cell's dots lie within whole pixel columns [left, right); drawn into a picture
        // shifted by a whole number of pixels, each dot covers the same pixels as drawn here.
        const int left = int(std::floor(x0 + i * 6 * pitch));
        // right is the far edge of the fifth dot (column i * 6 + 4) plus its diameter.
        const int right = int(std::ceil(x0 + (i * 6 + 4) * pitch + dot));
        // The key combines cell index and character, since the same character sits at a different
        // fractional offset in each cell.
        const quint64 key = (quint64(i) << 32) | shown[i].unicode();
        auto cell = m_cells.find(key);
        if (cell == m_cells.end()) {
            // The picture is sized in device pixels and marked with the ratio, so drawing into it
            // uses the same logical coordinates as the widget.
            QPixmap picture(QSize(right - left, height()) * ratio);
            picture.setDevicePixelRatio(ratio);
            picture.fill(Qt::black);
            QPainter c(&picture);
            c.setRenderHint(QPainter::Antialiasing);
            c.setPen(Qt::NoPen);
            const unsigned char *rows = Glyph(shown[i]);
            for (int r = 0; r < 7; ++r) {
                for (int k = 0; k < 5; ++k) {
                    // Dot k of a row is bit 4 - k: k = 0 tests 0x10, k = 4 tests 0x01.
                    const bool lit = rows[r] & (0x10 >> k);
                    c.setBrush(lit ? m_on : m_off);
                    // Coordinates are shifted by -left so the cell's first whole pixel column
                    // becomes the picture's x = 0.
                    c.drawEllipse(QRectF(x0 + (i * 6 + k) * pitch - left, y0 + r * pitch, dot, dot));
                }
            }
            c.end();
            cell = m_cells.insert(key, picture);
        }
        p.drawPixmap(left, 0, *cell);
    }
}

TProgressBar::TProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
}

void TProgressBar::SetText(const QString &t)
{
    if (t == m_text)
        return;
    m_text = t;
    update();
}

void TProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on pixel centres.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QColor(90, 90, 90));
    p.setBrush(QColor(28, 28, 28));
    p.drawRoundedRect(frame, 3, 3);

    const int span = maximum() - minimum();
    // Example: range 0 to 100 at value 37 gives 0.37; an empty or inverted range draws no bar, and
    // values outside the range are clamped.
    const qreal share = span > 0 ? qBound(0.0, qreal(value() - minimum()) / span, 1.0) : 0.0;
    if (share > 0) {
        QRectF bar = frame.adjusted(1.5, 1.5, -1.5, -1.5);
        // The bar grows from the left; the gradient then spans only the filled part.
        bar.setWidth(bar.width() * share);
        QLinearGradient g(bar.topLeft(), bar.topRight());
        g.setColorAt(0, m_start);
        g.setColorAt(1, m_start.darker(170));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(bar, 2, 2);
    }

    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // The text is centred over the whole control, bar included.
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

TScrollingText::TScrollingText(QWidget *parent) : QWidget(parent)
{
    // Any change of the lines repaints the box at once, even while scrolling is stopped.
    connect(&m_lines, &ts::classes::TStrings::Changed, this, [this]() { update(); });
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this]() {
        // The step wraps at Steps, so a round of 500 steps at 50 ms lasts 25 seconds.
        m_step = (m_step + 1) % Steps;
        update();
    });
}

void TScrollingText::SetScrolling(bool on)
{
    // The step is kept, so stopping and starting again resumes where the text stood.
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
    const QStringList lines = m_lines.Lines();
    const int total = height() + lineHeight * int(lines.size());
    // The offset runs from height (first line just below the box) down towards height - total
    // (last line above it). Example: height 100, line height 20, 5 lines give total 200; step 250
    // gives offset 0, the first line at the top.
    const int offset = height() - (m_step * total) / Steps;
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QRect(0, offset + i * lineHeight, width(), lineHeight), Qt::AlignHCenter, lines[i]);
}

} // namespace ts::forms
