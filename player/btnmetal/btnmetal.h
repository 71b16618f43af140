/*
 * Declares a QPushButton subclass whose look is set through Qt properties. The caption, hint and
 * tab stop map straight onto QPushButton's text, tool tip and focus policy. The colours are kept
 * as TColor fields, and the glyph bitmap and its cell count live in an owned TButtonGlyph. Drawing
 * is split between PaintButton, which binds m_canvas for one draw request, and PaintMetalFace,
 * which paints into that bound canvas, so PaintMetalFace is meant to run only inside PaintButton.
 */
#pragma once
// TBtnMetal: a push button whose face is painted as bands of colour running from an outer
// colour at the edges to an inner colour in the middle, with a border line whose colour
// follows the keyboard focus and the mouse pointer, and a glyph and caption placed by its
// TButtonGlyph.
#include "btntypes.h"
#include "buttonglyph.h"
#include "forms.h"

#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <memory>

namespace ts::btnmetal {

using ts::forms::TImageList;

// Bits of the item state of a draw request.
constexpr unsigned ODS_SELECTED = 0x0001;
// These are separate bits, so one itemState can carry both selected and focused at once.
constexpr unsigned ODS_FOCUS = 0x0010;

class TBtnMetal : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
    Q_PROPERTY(bool TabStop READ TabStop WRITE SetTabStop)
    Q_PROPERTY(ts::forms::TImageList *ImageList READ ImageList WRITE SetImageList)
    Q_PROPERTY(int ImageIndex READ ImageIndex WRITE SetImageIndex)
    Q_PROPERTY(bool FocoPontilhado READ FocoPontilhado WRITE SetFocoPontilhado)
    Q_PROPERTY(quint32 CorTextoOver READ CorTextoOver WRITE SetCorTextoOver)
    Q_PROPERTY(quint32 CorBordaOver READ CorBordaOver WRITE SetCorBordaOver)
    Q_PROPERTY(quint32 CorInterna READ CorInterna WRITE SetCorInterna)
    Q_PROPERTY(quint32 CorExterna READ CorExterna WRITE SetCorExterna)
    Q_PROPERTY(quint32 CorAfundado READ CorAfundado WRITE SetCorAfundado)
    Q_PROPERTY(quint32 CorFocado READ CorFocado WRITE SetCorFocado)
    Q_PROPERTY(quint32 CorDesFocado READ CorDesFocado WRITE SetCorDesFocado)
    Q_PROPERTY(int LarguraDaBorda READ LarguraDaBorda WRITE SetLarguraDaBorda)
    Q_PROPERTY(quint8 Cores READ Cores WRITE SetCores)
    Q_PROPERTY(ts::btnmetal::TDirecao Direcao READ Direcao WRITE SetDirecao)
    Q_PROPERTY(QImage Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(ts::btnmetal::TButtonLayout Layout READ Layout WRITE SetLayout)
    Q_PROPERTY(int Margin READ Margin WRITE SetMargin)
    Q_PROPERTY(int NumGlyphs READ NumGlyphs WRITE SetNumGlyphs)
    Q_PROPERTY(int Spacing READ Spacing WRITE SetSpacing)
    Q_PROPERTY(bool Afundado READ Afundado WRITE SetAfundado)

public:
    explicit TBtnMetal(QWidget *parent = nullptr);
    ~TBtnMetal() override;

    QString Caption() const { return text(); }
    void SetCaption(const QString &c) { setText(c); }
    QString Hint() const { return toolTip(); }
    void SetHint(const QString &h) { setToolTip(h); }
    // Reads only the TabFocus bit, so StrongFocus and TabFocus policies both count as a tab stop,
    // while ClickFocus and NoFocus do not.
    bool TabStop() const { return focusPolicy() & Qt::TabFocus; }
    // Turning the tab stop off leaves ClickFocus rather than NoFocus, so the button can still take
    // focus when clicked while TabStop reads false.
    void SetTabStop(bool on) { setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus); }

    // May return null, since m_imageList is a QPointer and clears itself when the list object is
    // destroyed.
    TImageList *ImageList() const { return m_imageList; }
    void SetImageList(TImageList *list);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);
    bool FocoPontilhado() const { return m_focoPontilhado; }
    void SetFocoPontilhado(bool on) { m_focoPontilhado = on; }
    TColor CorTextoOver() const { return m_corTextoOver; }
    void SetCorTextoOver(TColor c) { m_corTextoOver = c; }
    TColor CorBordaOver() const { return m_corBordaOver; }
    void SetCorBordaOver(TColor c) { m_corBordaOver = c; }
    TColor CorInterna() const { return m_corInterna; }
    void SetCorInterna(TColor c);
    TColor CorExterna() const { return m_corExterna; }
    void SetCorExterna(TColor c);
    TColor CorAfundado() const { return m_corAfundado; }
    void SetCorAfundado(TColor c);
    TColor CorFocado() const { return m_corFocado; }
    void SetCorFocado(TColor c);
    TColor CorDesFocado() const { return m_corDesFocado; }
    void SetCorDesFocado(TColor c);
    int LarguraDaBorda() const { return m_larguraDaBorda; }
    void SetLarguraDaBorda(int width);
    quint8 Cores() const { return m_cores; }
    void SetCores(quint8 count);
    TDirecao Direcao() const { return m_direcao; }
    void SetDirecao(TDirecao d);
    // Glyph and NumGlyphs read through m_glyph without a null check, so the glyph object has to
    // exist for the whole life of the button.
    QImage Glyph() const { return m_glyph->Glyph(); }
    void SetGlyph(const QImage &bitmap);
    TButtonLayout Layout() const { return m_layout; }
    void SetLayout(TButtonLayout layout);
    int Margin() const { return m_margin; }
    void SetMargin(int margin);
    int NumGlyphs() const { return m_glyph->NumGlyphs(); }
    void SetNumGlyphs(int count);
    int Spacing() const { return m_spacing; }
    void SetSpacing(int spacing);
    bool Afundado() const { return m_afundado; }
    void SetAfundado(bool sunken);

    // The button is the active button of its window (default-button style change).
    bool Active() const { return m_active; }
    void SetButtonStyle(bool isDefault);
    bool MouseOver() const { return m_mouseInControl; }

    // Paints the whole button into a device for one draw request (ODS_* bits).
    void PaintButton(QPaintDevice *dc, unsigned itemState);
    // Paints face and border into the bound canvas; writes Cores, may set LarguraDaBorda.
    void PaintMetalFace(bool pressed, const QRect &r);

    // Hands out the glyph owned through m_glyph. Changes made through this reference bypass the
    // button's own SetGlyph and SetNumGlyphs.
    TButtonGlyph &ButtonGlyph() { return *m_glyph; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void focusInEvent(QFocusEvent *) override;
    void focusOutEvent(QFocusEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void DrawBorder(const QColor &color, int width);
    void AttachGlyphChange();

    QPainter *m_canvas = nullptr; // bound only while PaintButton runs
    QColor m_canvasFontColor;
    std::unique_ptr<TButtonGlyph> m_glyph;
    TButtonLayout m_layout = blGlyphLeft;
    // A spacing of 4 is a fixed gap between glyph and caption. A margin of -1 is the value
    // TButtonGlyph::LayoutGlyphAndCaption takes as a request to centre glyph, gap and caption
    // together.
    int m_spacing = 4;
    int m_margin = -1;
    bool m_active = false;
    bool m_afundado = false;
    // Colour fields hold TColor values: either 0x00BBGGRR, or a system colour with the top bit set
    // that becomes a concrete colour only through ColorToRGB.
    TColor m_corAfundado = clSilver;
    TColor m_corExterna = clBlack;
    TColor m_corInterna = clWhite;
    // Being a quint8, any value given to SetCores lies in 0..255, and PaintMetalFace writes it
    // while painting.
    quint8 m_cores = 50;
    TDirecao m_direcao = diTopoBaixo;
    TColor m_corFocado = clBlack;
    TColor m_corDesFocado = clBlack;
    int m_larguraDaBorda = 2;
    bool m_mouseInControl = false;
    TColor m_corTextoOver = clBlack;
    TColor m_corBordaOver = clBlack;
    bool m_focoPontilhado = false;
    QPointer<TImageList> m_imageList;
    int m_imageIndex = 0;
    // Handles of the links to the image list's signals, kept so each link can be broken on its own
    // with QObject::disconnect.
    QMetaObject::Connection m_imageChangeLink;
    QMetaObject::Connection m_imageRemoveLink;
};

} // namespace ts::btnmetal
