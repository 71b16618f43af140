#pragma once
// Thin Qt classes that carry the component names of the windows (objectName) and publish the
// properties that the windows' code and the form translation address (Caption, Hint, ...).
#include "classes.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QHash>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QTimer>
#include <QVector>
#include <QWidget>

namespace ts::forms {

// Gives a new component its name and parent; every component is owned by its window.
template <class T, class... Args>
T *Make(QObject *owner, const char *name, Args &&...args)
{
    T *c = new T(std::forward<Args>(args)...);
    c->setObjectName(QString::fromLatin1(name));
    if constexpr (std::is_base_of_v<QWidget, T>) {
        if constexpr (std::is_base_of_v<QMenu, T>)
            c->setParent(qobject_cast<QWidget *>(owner), Qt::Popup); // a menu stays a popup
        else
            c->setParent(qobject_cast<QWidget *>(owner));
    } else {
        c->setParent(owner);
    }
    return c;
}

// The font object a control publishes as "Font", made on first use and owned by the control.
inline ts::classes::TFont *FontOf(QWidget *control, ts::classes::TFont *&font)
{
    if (!font)
        font = new ts::classes::TFont(control);
    return font;
}

// What a control over the Qt widget class W publishes besides its own properties (each class
// declares them with Q_PROPERTY): "Hint", its tool tip, and "Font", its font object.
template <class W>
class TControl : public W {
public:
    using W::W;
    QString Hint() const { return this->toolTip(); }
    void SetHint(const QString &h) { this->setToolTip(h); }
    ts::classes::TFont *Font() { return FontOf(this, m_font); }

private:
    ts::classes::TFont *m_font = nullptr;
};

// A control whose "Caption" is the text of its Qt class.
template <class W>
class TTextControl : public TControl<W> {
public:
    using TControl<W>::TControl;
    QString Caption() const { return this->text(); }
    void SetCaption(const QString &c) { this->setText(c); }
};

// The frame of a window: bsNone has neither frame nor caption bar; the other styles keep both
// (whether the window can be resized is set by its size constraints).
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

class TForm : public TControl<QWidget> {
    Q_OBJECT
    // The classes above this one in the component chain that language libraries address.
    Q_CLASSINFO("Ancestors", "TComponent TControl TWinControl TScrollingWinControl TCustomForm")
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(ts::classes::TFont *Font READ Font)
public:
    explicit TForm(QWidget *parent = nullptr);
    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString &c) { setWindowTitle(c); }
    // Sets the client area and centres the window in the primary screen's available area.
    void SetClientSizeCentred(int width, int height);
    // Where a window of `size` stands in `area`: centred where it fits; where it is wider or
    // taller, its right-hand side and its top at the area's edges.
    static QPoint PlacedInside(QSize size, const QRect &area);
    TFormBorderStyle BorderStyle() const { return m_borderStyle; }
    // A window already shown stays shown when its frame comes or goes.
    void SetBorderStyle(TFormBorderStyle style);

private:
    TFormBorderStyle m_borderStyle = bsSizeable;
};

// A text label. With AutoSize its width follows its caption and font, so that a translated
// caption is never cut.
class TLabel : public TTextControl<QLabel> {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(ts::classes::TFont *Font READ Font)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE SetAutoSize)
public:
    explicit TLabel(QWidget *parent = nullptr);
    void SetCaption(const QString &c);
    bool AutoSize() const { return m_autoSize; }
    void SetAutoSize(bool on);
    void SetColors(const QColor &text, const QColor &background = Qt::transparent);

signals:
    // A left press released inside the label without having moved a drag's distance. The
    // press itself is left to the window (it may drag it).
    void Clicked();
    // The width changed to fit a new caption or font.
    void AutoSized();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void Fit();
    bool m_autoSize = false;
    bool m_clickPressed = false;  // a left press on the label that may still become a click
    QPoint m_pressGlobal;
};

// A hidden label whose caption is a message the code shows; read at the moment it is shown.
TLabel *MakeMessageLabel(QWidget *owner, const char *name, const QString &caption);

class TPanel : public QFrame {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit TPanel(QWidget *parent = nullptr);
    QString Caption() const { return m_caption; }
    void SetCaption(const QString &c) { m_caption = c; }
    void SetColor(const QColor &c);

private:
    QString m_caption;
};

class TImage : public TControl<QLabel> {
    Q_OBJECT
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TImage(QWidget *parent = nullptr);
};

// Frameless picture button with a hand cursor and a hint; a lighter picture under the mouse,
// the picture moved by one pixel while pressed.
class TImageButton : public TTextControl<QAbstractButton> {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(ts::classes::TFont *Font READ Font)
public:
    explicit TImageButton(QWidget *parent = nullptr);
    void SetPicture(const QPixmap &picture);
    const QPixmap &Picture() const { return m_picture; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QPixmap m_picture;
    QPixmap m_hot;
    bool m_hover = false;
};

// A window-message timer: ticks only while an event loop runs.
class TTimer : public QTimer {
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE SetEnabled)
    Q_PROPERTY(int Interval READ interval WRITE SetInterval)
public:
    explicit TTimer(QObject *parent = nullptr);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);
    void SetInterval(int ms);

private:
    bool m_enabled = false;
};

// A list of images of one size; tells its users when it changes.
class TImageList : public QObject {
    Q_OBJECT
public:
    explicit TImageList(int width = 16, int height = 16, QObject *parent = nullptr);
    explicit TImageList(QObject *parent) : TImageList(16, 16, parent) {}
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return int(m_images.size()); }
    // Adds an image, scaled to the list's size when it differs; returns its index.
    int Add(const QImage &image);
    int Add(const QPixmap &image) { return Add(image.toImage()); }
    void Clear();
    // The image at index with its transparency, or a null image outside the list.
    QImage Image(int index) const;

signals:
    void Changed();

private:
    int m_width;
    int m_height;
    QVector<QImage> m_images;
};

class TMenuItem : public QAction {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
public:
    explicit TMenuItem(QObject *parent = nullptr);
    QString Caption() const { return text(); }
    void SetCaption(const QString &c) { setText(c); }
    QString Hint() const { return statusTip(); }
    void SetHint(const QString &h) { setStatusTip(h); setToolTip(h); }
    int ImageIndex() const { return m_imageIndex; }
    // Shows the image of that index from the image list given (none for -1).
    void SetImageIndex(int index);
    void SetImages(TImageList *images) { m_images = images; SetImageIndex(m_imageIndex); }

private:
    int m_imageIndex = -1;
    TImageList *m_images = nullptr;
};

class TPopupMenu : public QMenu {
    Q_OBJECT
public:
    explicit TPopupMenu(QWidget *parent = nullptr);
    TMenuItem *AddItem(const char *name, const QString &caption, int imageIndex, TImageList *images);
    // Opens the menu at the pointer when the control is clicked with the right button.
    void PopupOnRightClick(QWidget *control);
};

// Turns over the size choice of a video display and its two-item size menu: size 0 fits the
// picture to the display, 1 shows it at 100 %. The item in force is checked; the first item
// shows image 0 in force and 1 otherwise, the second image 3 in force and 2 otherwise.
// Returns the new size.
template <class Display>
int ToggleVideoSize(int size, Display *display, TMenuItem *fit, TMenuItem *actualSize)
{
    size = size == 0 ? 1 : 0;
    display->SetStretch(size == 0);
    fit->setChecked(size == 0);
    actualSize->setChecked(size == 1);
    fit->SetImageIndex(size);
    actualSize->SetImageIndex(size + 2);
    return size;
}

// Drop-down list with fixed entries; each entry may carry an integer object.
// The entries of a combo box as a string list ("Properties.Items" to form translation).
class TComboBoxItems : public ts::classes::TStrings {
    Q_OBJECT
public:
    explicit TComboBoxItems(QComboBox *box) : TStrings(box), m_box(box) {}
    int Count() const override { return m_box->count(); }

protected:
    QString GetAt(int index) const override { return m_box->itemText(index); }
    void PutAt(int index, const QString &line) override { m_box->setItemText(index, line); }

private:
    QComboBox *m_box;
};

class TComboBoxProperties : public QObject {
    Q_OBJECT
    Q_PROPERTY(ts::classes::TStrings *Items READ Items)
public:
    explicit TComboBoxProperties(QComboBox *box) : QObject(box), m_items(box) {}
    ts::classes::TStrings *Items() { return &m_items; }

private:
    TComboBoxItems m_items;
};

// A value control inside a scrolling page takes the mouse wheel only while it has the focus the
// operator gave it (a click, the tab key); otherwise the wheel passes on to the page, which
// scrolls. Gives the control click and tab focus.
void WheelOnlyWhenFocused(QWidget *control);

class TComboBox : public TControl<QComboBox> {
    Q_OBJECT
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(int ItemIndex READ currentIndex WRITE setCurrentIndex)
    Q_PROPERTY(TComboBoxProperties *Properties READ Properties)
    Q_PROPERTY(ts::classes::TFont *Font READ Font)
public:
    TComboBoxProperties *Properties() { return &m_properties; }
    explicit TComboBox(QWidget *parent = nullptr);
    void AddObject(const QString &text, int object) { addItem(text, object); }
    int ItemObject(int index) const { return itemData(index).toInt(); }

private:
    TComboBoxProperties m_properties{this};
};

// LED-style text display: a row of dot-matrix character cells (5 x 7 dots each), lit dots on
// dim ones, the text right-aligned in its cells and cut to their number.
class TLedDisplay : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(int Characters READ Characters WRITE SetCharacters)
public:
    explicit TLedDisplay(QWidget *parent = nullptr);
    QString Text() const { return m_text; }
    void SetText(const QString &t);
    int Characters() const { return m_characters; }
    void SetCharacters(int n);
    void SetColors(const QColor &on, const QColor &off);
    // The dot rows of one character, leftmost dot in bit 4; blank for characters it lacks.
    static const unsigned char *Glyph(QChar c);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QString m_text;
    int m_characters = 8;
    QColor m_on{40, 255, 90};
    QColor m_off{0, 36, 12};
    // Each cell's picture for each character it has shown: a status display that changes every
    // second repaints from these instead of drawing every dot again. Emptied by any change of
    // size, cells or colours.
    QHash<quint64, QPixmap> m_cells;
};

// Progress bar that paints its own text over a bar of gradient colour (from the start colour
// to a darker shade of it).
class TProgressBar : public QProgressBar {
    Q_OBJECT
    Q_PROPERTY(int Position READ value WRITE setValue)
    Q_PROPERTY(QString Text READ text WRITE SetText)
public:
    explicit TProgressBar(QWidget *parent = nullptr);
    QString text() const override { return m_text; }
    void SetText(const QString &t);
    void SetStartColor(const QColor &c) { m_start = c; update(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    QColor m_start{Qt::red};
};

// Text that scrolls upwards through its box: one step every 50 ms, 500 steps a round. Its lines
// are translated like any list of lines ("Lines.Strings(n)").
class TScrollingText : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Scrolling READ Scrolling WRITE SetScrolling)
    Q_PROPERTY(ts::classes::TStrings *Lines READ Lines)
public:
    explicit TScrollingText(QWidget *parent = nullptr);
    ts::classes::TStrings *Lines() { return &m_lines; }
    void SetLines(const QStringList &lines) { m_lines.SetLines(lines); }
    bool Scrolling() const { return m_timer.isActive(); }
    void SetScrolling(bool on);
    int Step() const { return m_step; }
    static constexpr int Steps = 500;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    ts::classes::TStrings m_lines;
    QTimer m_timer;
    int m_step = 0;
};

} // namespace ts::forms
