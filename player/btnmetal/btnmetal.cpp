/*
 * Paints a push button as a metal face: bands of colour graded from the outer colour to the inner
 * one and back, a border whose width follows press and sunken state and whose colour follows
 * focus, then a glyph and caption drawn by TButtonGlyph. paintEvent turns Qt's pressed and focus
 * state into ODS flags for PaintButton. PaintButton opens the QPainter and keeps it in m_canvas,
 * so PaintMetalFace and DrawBorder may be called only from inside it. Each property setter
 * schedules a repaint, most only when the value changes.
 */
#include "btnmetal.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>

namespace ts::btnmetal {

namespace {

// a * b / d in 64 bits, rounded to the nearest integer with halves away from zero. A band
// count of one per pass (d = 0) has no steps: its band keeps the start colour and the band
// after it takes the end colour.
int MulDiv(qint64 a, qint64 b, qint64 d)
{
    if (d == 0)
        return a == 0 ? 0 : int(b);
    // Halves round away from zero. MulDiv(1, 255, 2) gives (510+2)/4 = 128, and MulDiv(1, -255, 2)
    // gives -128.
    qint64 num = a * b;
    const bool negative = (num < 0) != (d < 0);
    num = num < 0 ? -num : num;
    const qint64 den = d < 0 ? -d : d;
    const qint64 q = (2 * num + den) / (2 * den);
    return int(negative ? -q : q);
}

// Keeps the low 8 bits, so a value outside 0..255 wraps.
int Low8(int v) { return v & 0xFF; }

// Largest band count the 8-bit Cores can carry.
constexpr int kMaxBands = 255;

} // namespace

TBtnMetal::TBtnMetal(QWidget *parent) : QPushButton(parent), m_glyph(new TButtonGlyph)
{
    // Any change to the glyph repaints the button, except during PaintButton, which detaches this.
    AttachGlyphChange();
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TBtnMetal::~TBtnMetal()
{
    // Clearing the glyph's callback and both list links stops them from calling into this object
    // after it is gone.
    m_glyph->OnChange = nullptr;
    QObject::disconnect(m_imageChangeLink);
    QObject::disconnect(m_imageRemoveLink);
}

void TBtnMetal::AttachGlyphChange()
{
    m_glyph->OnChange = [this] { update(); };
}

// ---- properties -------------------------------------------------------------------------

void TBtnMetal::SetImageList(TImageList *list)
{
    // Links to the previous list are dropped first, so its changes or destruction no longer reach
    // this button. A null list is allowed.
    QObject::disconnect(m_imageChangeLink);
    QObject::disconnect(m_imageRemoveLink);
    m_imageList = list;
    if (list) {
        m_imageChangeLink = connect(list, &TImageList::Changed, this, [this] { update(); });
        // A list removed from the window is no longer used.
        m_imageRemoveLink = connect(list, &QObject::destroyed, this,
                                    [this] { SetImageList(nullptr); });
    }
    update();
}

void TBtnMetal::SetImageIndex(int index)
{
    // The index is not range-checked here. It is only passed to Image() at paint.
    m_imageIndex = index;
    update();
}

// Assigns and schedules a repaint only when the value differs.
#define TS_SET_ON_CHANGE(field, value) \
    do {                               \
        if (field != (value)) {        \
            field = (value);           \
            update();                  \
        }                              \
    } while (0)

void TBtnMetal::SetCorInterna(TColor c) { TS_SET_ON_CHANGE(m_corInterna, c); }
void TBtnMetal::SetCorExterna(TColor c) { TS_SET_ON_CHANGE(m_corExterna, c); }
void TBtnMetal::SetCorAfundado(TColor c) { TS_SET_ON_CHANGE(m_corAfundado, c); }
void TBtnMetal::SetCorFocado(TColor c) { TS_SET_ON_CHANGE(m_corFocado, c); }
void TBtnMetal::SetCorDesFocado(TColor c) { TS_SET_ON_CHANGE(m_corDesFocado, c); }
void TBtnMetal::SetLarguraDaBorda(int width) { TS_SET_ON_CHANGE(m_larguraDaBorda, width); }
// PaintMetalFace rewrites m_cores at each paint from the band count it derives.
void TBtnMetal::SetCores(quint8 count) { TS_SET_ON_CHANGE(m_cores, count); }
void TBtnMetal::SetDirecao(TDirecao d) { TS_SET_ON_CHANGE(m_direcao, d); }
void TBtnMetal::SetLayout(TButtonLayout layout) { TS_SET_ON_CHANGE(m_layout, layout); }
void TBtnMetal::SetSpacing(int spacing) { TS_SET_ON_CHANGE(m_spacing, spacing); }

#undef TS_SET_ON_CHANGE

void TBtnMetal::SetGlyph(const QImage &bitmap)
{
    m_glyph->SetGlyph(bitmap);
    update();
}

void TBtnMetal::SetMargin(int margin)
{
    // -1 is the lowest margin taken. Lower values are ignored.
    if (margin != m_margin && margin >= -1) {
        m_margin = margin;
        update();
    }
}

void TBtnMetal::SetNumGlyphs(int count)
{
    // Clamped to 1..4 glyph images.
    if (count > 4)
        count = 4;
    if (count < 1)
        count = 1;
    if (count != m_glyph->NumGlyphs()) {
        m_glyph->SetNumGlyphs(count);
        update();
    }
}

void TBtnMetal::SetAfundado(bool sunken)
{
    if (sunken == m_afundado)
        return;
    m_afundado = sunken;
    // The border width is set directly: 3 when sunken, 2 when raised.
    m_larguraDaBorda = sunken ? 3 : 2;
    update();
}

void TBtnMetal::SetButtonStyle(bool isDefault)
{
    if (isDefault != m_active) {
        m_active = isDefault;
        // repaint paints at once, unlike the update calls elsewhere.
        repaint();
    }
}

// ---- events -----------------------------------------------------------------------------

void TBtnMetal::paintEvent(QPaintEvent *)
{
    // These flags are what PaintButton reads: ODS_SELECTED for a pressed face and ODS_FOCUS for
    // the dotted focus rectangle.
    unsigned itemState = 0;
    if (isDown())
        itemState |= ODS_SELECTED;
    if (hasFocus())
        itemState |= ODS_FOCUS;
    PaintButton(this, itemState);
}

void TBtnMetal::showEvent(QShowEvent *e)
{
    QPushButton::showEvent(e);
    // The glyph is built for the enabled or disabled state when the button is shown.
    m_glyph->CreateButtonGlyph(isEnabled() ? bsUp : bsDisabled);
}

void TBtnMetal::enterEvent(QEnterEvent *)
{
    // While the mouse is over the button, PaintButton uses the over text and border colours.
    m_mouseInControl = true;
    update();
}

void TBtnMetal::leaveEvent(QEvent *)
{
    m_mouseInControl = false;
    update();
}

void TBtnMetal::focusInEvent(QFocusEvent *e)
{
    QPushButton::focusInEvent(e);
    SetButtonStyle(true);
}

void TBtnMetal::focusOutEvent(QFocusEvent *e)
{
    QPushButton::focusOutEvent(e);
    // After focus leaves, only a default button stays active, and the dotted rectangle needs both
    // active and focused.
    SetButtonStyle(isDefault());
}

void TBtnMetal::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QPushButton::mouseDoubleClickEvent(e);
        return;
    }
    // A quick second click presses the button again.
    QMouseEvent press(QEvent::MouseButtonPress, e->position(), e->scenePosition(),
                      e->globalPosition(), e->button(), e->buttons(), e->modifiers(),
                      e->pointingDevice());
    // Qt delivers the second of two quick clicks as a double click. A synthesized press makes it
    // press the button too, and its acceptance is copied back.
    mousePressEvent(&press);
    e->setAccepted(press.isAccepted());
}

void TBtnMetal::changeEvent(QEvent *e)
{
    QPushButton::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::EnabledChange)
        update();
}

// ---- painting ---------------------------------------------------------------------------

void TBtnMetal::PaintButton(QPaintDevice *dc, unsigned itemState)
{
    // Detached so the SetGlyph calls made while painting do not schedule yet another update. It is
    // reattached at the end.
    m_glyph->OnChange = nullptr;
    {
        QPainter painter(dc);
        painter.setClipRect(rect());
        // m_canvas points at this local painter, and it is reset below before the painter is
        // destroyed.
        m_canvas = &painter;
        QRect r = rect();
        const bool pressed = itemState & ODS_SELECTED;
        const bool focused = itemState & ODS_FOCUS;
        const TButtonState state = !isEnabled() ? bsDisabled : pressed ? bsDown : bsUp;

        PaintMetalFace(pressed, r);

        painter.setFont(font());
        m_canvasFontColor = palette().color(QPalette::ButtonText);
        if (m_mouseInControl) {
            m_canvasFontColor = ToQColor(m_corTextoOver);
            // The pen width was left by DrawBorder in PaintMetalFace, so the over border has the
            // same width as the normal one.
            DrawBorder(ToQColor(m_corBordaOver), painter.pen().width());
        }
        if (m_imageList) {
            const QImage image = m_imageList->Image(m_imageIndex);
            // The list's image stands in for the glyph for this paint only. It is cleared after
            // the painter closes.
            if (!image.isNull())
                m_glyph->SetGlyph(image);
        }
        if (pressed)
            r.translate(1, 1);
        TCanvas canvas{&painter, m_canvasFontColor};
        m_glyph->PaintGlyphAndCaption(canvas, r, text(), m_layout, m_margin, m_spacing, state);

        if (m_active && focused && m_focoPontilhado) {
            // Dotted focus rectangle: every other pixel of the outline inverted.
            const QRect f = rect().adjusted(4, 4, -4, -4);
            if (f.width() > 0 && f.height() > 0) {
                painter.save();
                painter.setClipping(false);
                painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                painter.setPen(Qt::NoPen);
                int i = 0;
                auto dot = [&](int x, int y) {
                    // i runs on across all four edges, so the alternation continues around
                    // corners. Each loop stops one short of its end, so each corner is visited
                    // once.
                    if ((i++ & 1) == 0)
                        painter.fillRect(QRect(x, y, 1, 1), Qt::white);
                };
                for (int x = f.left(); x < f.right(); ++x)
                    dot(x, f.top());
                for (int y = f.top(); y < f.bottom(); ++y)
                    dot(f.right(), y);
                for (int x = f.right(); x > f.left(); --x)
                    dot(x, f.bottom());
                for (int y = f.bottom(); y > f.top(); --y)
                    dot(f.left(), y);
                painter.restore();
            }
        }
        m_canvas = nullptr;
    }
    // The image of the list is fetched again at the next paint.
    if (m_imageList)
        m_glyph->SetGlyph(QImage());
    AttachGlyphChange();
}

// A closed line around the control as a pen of that width draws it: centred on the outermost
// rows and columns, so the half outside the control is cut off.
void TBtnMetal::DrawBorder(const QColor &color, int width)
{
    QPainter &p = *m_canvas;
    // The width is centred on the outer pixel row. For w=5, lo=2 and hi=2, so the top band spans y
    // from -2 to 2 and 3 rows show. For w=2, lo=1 and hi=0, so 1 row shows.
    const int w = qMax(1, width);
    const int lo = w / 2;
    const int hi = w - 1 - lo;
    const int right = this->width() - 1;
    const int bottom = height() - 1;
    p.save();
    // Source mode makes the border colour replace the face instead of blending with it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setPen(QPen(color, w, Qt::SolidLine));
    auto span = [&](int x0, int y0, int x1, int y1) {
        p.fillRect(QRect(QPoint(x0, y0), QPoint(x1, y1)), color);
    };
    span(-lo, -lo, right + hi, hi);
    span(right - lo, -lo, right + hi, bottom + hi);
    span(-lo, bottom - lo, right + hi, bottom + hi);
    span(-lo, -lo, hi, bottom + hi);
    p.restore();
    // The pen is left set so PaintButton can read this width for the over border.
    p.setPen(QPen(color, w, Qt::SolidLine));
}

void TBtnMetal::PaintMetalFace(bool pressed, const QRect &r)
{
    // Width 5 when pressed and 2 when raised. A sunken button keeps the 3 set by SetAfundado.
    if (pressed)
        SetLarguraDaBorda(5);
    else if (!m_afundado)
        SetLarguraDaBorda(2);

    const TColor outer = ColorToRGB(m_corExterna);
    const TColor inner = ColorToRGB(m_corInterna);
    const int o[3] = {GetRValue(outer), GetGValue(outer), GetBValue(outer)};
    const int in[3] = {GetRValue(inner), GetGValue(inner), GetBValue(inner)};

    // diTopoBaixo stacks the bands top to bottom. Any other direction runs them left to right.
    const bool vertical = m_direcao == diTopoBaixo;
    const int extent = vertical ? r.height() : r.width();
    // The band count is kept within what the 8-bit Cores holds, and at least 2.
    const int bands = qBound(2, qMin(2 * int(m_cores), extent), kMaxBands);
    m_cores = quint8(bands);
    const int t = extent / bands;
    if (!m_afundado)
        m_cores = quint8(m_cores / 2);
    const int n = m_cores;

    QPainter &p = *m_canvas;
    const int nearEdge = vertical ? r.top() : r.left();
    auto band = [&](int from, int to) {
        from = qMax(from, nearEdge);
        to = qMin(to, nearEdge + extent);
        if (to <= from)
            return QRect();
        return vertical ? QRect(r.left(), from, r.width(), to - from)
                        : QRect(from, r.top(), to - from, r.height());
    };
    auto fill = [&](int k, const int *start, const int *end, int j) {
        const QRect b = band(nearEdge + k * t, nearEdge + (k + 1) * t);
        if (b.isEmpty())
            return;
        int c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = Low8(start[i] + MulDiv(j, end[i] - start[i], n - 1));
        p.fillRect(b, QColor(c[0], c[1], c[2]));
    };
    // t is 0 only when the extent is under 2. Then no band is drawn and the strip below fills the
    // face.
    if (t >= 1) {
        for (int k = 0; k <= n; ++k)
            fill(k, o, in, k);
        for (int k = n; k <= 2 * n; ++k)
            fill(k, in, o, k - n);
    }

    // The strip the bands leave at the far edge, from the end of the last whole band.
    const int covered = qMin(2 * n, bands) * t;
    const QRect strip = band(nearEdge + covered, nearEdge + extent);
    if (!strip.isEmpty())
        p.fillRect(strip, vertical ? ToQColor(outer) : ToQColor(inner));

    // The border is drawn last over the bands, in the focus colour when focused.
    DrawBorder(ToQColor(hasFocus() ? m_corFocado : m_corDesFocado), m_larguraDaBorda);
}

} // namespace ts::btnmetal
