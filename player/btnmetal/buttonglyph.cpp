/*
 * Keeps a button's glyph bitmap and builds one image per button state on demand. The images are
 * stored in slot lists shared by every glyph of the same cell size through a process-wide cache.
 * SetGlyph and SetNumGlyphs first call Invalidate, which frees this glyph's slots and gives back
 * its share of the list, and then call OnChange. CreateButtonGlyph masks a cell, or builds the
 * disabled look, and records the slot index. Painting first lays out, then draws the state image,
 * then the caption.
 */
#include "buttonglyph.h"

#include <QFontMetrics>
#include <QPainter>

namespace ts::btnmetal {

// ---- TGlyphList -------------------------------------------------------------------------

int TGlyphList::Add(const QImage &image)
{
    // Reuses the first free slot, appending one only when none is free; for example, with slots
    // [used, free, used], Add returns 1.
    int index = int(m_used.indexOf(false));
    if (index < 0) {
        index = int(m_images.size());
        m_images.append(QImage());
        m_used.append(false);
    }
    m_images[index] = image;
    m_used[index] = true;
    ++m_count;
    return index;
}

void TGlyphList::Delete(int index)
{
    // Out-of-range or already free indexes are ignored, so deleting twice cannot drop m_count
    // twice.
    if (index < 0 || index >= m_used.size() || !m_used[index])
        return;
    m_images[index] = QImage();
    m_used[index] = false;
    --m_count;
}

QImage TGlyphList::Image(int index) const
{
    return index >= 0 && index < m_used.size() && m_used[index] ? m_images[index] : QImage();
}

// ---- TGlyphCache ------------------------------------------------------------------------

static quint64 SizeKey(int width, int height)
{
    // Width goes in the high 32 bits and height in the low 32, so a 16 x 16 list has the key
    // 0x0000001000000010, and 16 x 32 and 32 x 16 get different keys.
    return (quint64(quint32(width)) << 32) | quint32(height);
}

TGlyphCache &TGlyphCache::Instance()
{
    // Built on the first call and destroyed at program exit, when its destructor deletes any lists
    // still held.
    static TGlyphCache cache;
    return cache;
}

TGlyphCache::~TGlyphCache() { qDeleteAll(m_lists); }

TGlyphList *TGlyphCache::GetList(int width, int height)
{
    // operator[] inserts a null entry for a new size, which is filled in just below. Each GetList
    // raises the user count, so it must be paired with exactly one ReturnList.
    TGlyphList *&list = m_lists[SizeKey(width, height)];
    if (!list)
        list = new TGlyphList(width, height);
    ++list->m_users;
    return list;
}

void TGlyphCache::ReturnList(TGlyphList *list)
{
    // Null is accepted, which Invalidate relies on when no list was taken. The list leaves the
    // hash and is deleted only when its last user returns it.
    if (!list || --list->m_users > 0)
        return;
    m_lists.remove(SizeKey(list->Width(), list->Height()));
    delete list;
}

// ---- TButtonGlyph -----------------------------------------------------------------------

TButtonGlyph::~TButtonGlyph()
{
    OnChange = nullptr;
    // Frees this glyph's slots and returns its share of the list before the glyph goes away.
    Invalidate();
}

void TButtonGlyph::Changed()
{
    if (OnChange)
        OnChange();
}

void TButtonGlyph::SetGlyph(const QImage &bitmap)
{
    // Drops the old images and the list first, since that list was sized for the old cell width.
    Invalidate();
    m_original = bitmap.isNull() ? QImage() : bitmap.convertToFormat(QImage::Format_ARGB32);
    if (!m_original.isNull() && m_original.width() > 0 && m_original.height() > 0) {
        // The cell count is taken only when the width is an exact multiple of the height. For 64 x
        // 16 it is 4 cells, for 80 x 16 it is 5, which becomes 1, and for 25 x 16 m_numGlyphs
        // keeps its previous value.
        if (m_original.width() % m_original.height() == 0) {
            int cells = m_original.width() / m_original.height();
            if (cells > 4)
                cells = 1;
            m_numGlyphs = cells;
        }
        // The colour that is not drawn is the one of the bottom-left pixel.
        const QRgb corner = m_original.pixel(0, m_original.height() - 1);
        m_transparentColor = RGB(qRed(corner), qGreen(corner), qBlue(corner));
        // When the corner pixel is mostly transparent, only alpha decides what is cut out, and no
        // colour match is made.
        m_transparentIsAlpha = qAlpha(corner) < 128;
    }
    Changed();
}

void TButtonGlyph::SetNumGlyphs(TNumGlyphs value)
{
    // Clamps to 1..4. An unchanged value returns early, without invalidating or calling OnChange.
    value = qBound(1, value, 4);
    if (value == m_numGlyphs)
        return;
    Invalidate();
    m_numGlyphs = value;
    Changed();
}

void TButtonGlyph::Invalidate()
{
    // Each held slot is freed in the shared list before the list share is returned. Resetting the
    // indexes to -1 makes the next CreateButtonGlyph build the image again.
    for (int &index : m_indexs) {
        if (index >= 0 && m_glyphList)
            m_glyphList->Delete(index);
        index = -1;
    }
    TGlyphCache::Instance().ReturnList(m_glyphList);
    m_glyphList = nullptr;
}

bool TButtonGlyph::IsTransparent(QRgb pixel) const
{
    // Alpha below 128 is always cut out. The colour match applies only when the corner pixel was
    // opaque, so an opaque corner of (192, 192, 192) cuts out every opaque pixel of that colour.
    if (qAlpha(pixel) < 128)
        return true;
    return !m_transparentIsAlpha
        && RGB(qRed(pixel), qGreen(pixel), qBlue(pixel)) == m_transparentColor;
}

// The cell with the transparent colour cut out (fully transparent or fully opaque pixels).
QImage TButtonGlyph::MaskedCell(int cell) const
{
    // The cell width uses integer division, and cell n starts n cell widths from the left edge.
    const int w = m_original.width() / m_numGlyphs;
    QImage img = m_original.copy(cell * w, 0, w, m_original.height());
    for (int y = 0; y < img.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        // Each pixel ends up either fully transparent or forced fully opaque, with no partial
        // alpha left.
        for (int x = 0; x < img.width(); ++x)
            line[x] = IsTransparent(line[x]) ? qRgba(0, 0, 0, 0) : (line[x] | 0xFF000000u);
    }
    return img;
}

// The disabled look: with one cell, its dark shape embossed (highlight one pixel right and
// down, shadow on the shape); with more, the second cell with white turned to highlight and
// grey to shadow.
QImage TButtonGlyph::DisabledImage() const
{
    const QRgb highlight = ToQColor(clBtnHighlight).rgb();
    const QRgb shadow = ToQColor(clBtnShadow).rgb();
    const int w = m_original.width() / m_numGlyphs;
    const int h = m_original.height();
    // With more than one cell, cell 1 is the disabled picture. Pure white becomes the highlight
    // colour, pure 0x808080 becomes the shadow colour, and other colours stay as they are.
    if (m_numGlyphs > 1) {
        QImage img = MaskedCell(1);
        for (int y = 0; y < h; ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < w; ++x) {
                if (qAlpha(line[x]) == 0)
                    continue;
                const QRgb rgb = line[x] & 0xFFFFFFu;
                if (rgb == 0xFFFFFFu)
                    line[x] = highlight;
                else if (rgb == 0x808080u)
                    line[x] = shadow;
            }
        }
        return img;
    }
    const QImage cell = MaskedCell(0);
    auto dark = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return false;
        const QRgb p = cell.pixel(x, y);
        // A pixel counts as dark when it is opaque with grey below 160, and positions outside the
        // cell never count. A dark pixel at (3, 3) gives shadow there and highlight at (4, 4),
        // unless (4, 4) is dark itself.
        return qAlpha(p) != 0 && qGray(p) < 160;
    };
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (dark(x, y))
                img.setPixel(x, y, shadow);
            else if (dark(x - 1, y - 1))
                img.setPixel(x, y, highlight);
        }
    return img;
}

int TButtonGlyph::CreateButtonGlyph(TButtonState state)
{
    // bsDown uses cell 2, so with fewer than 3 cells it falls back to the up image. Any value
    // outside the enum also becomes bsUp.
    if (state == bsDown && m_numGlyphs < 3)
        state = bsUp;
    if (state < bsUp || state > bsExclusive)
        state = bsUp;
    // A cached index is returned without looking at the bitmap again.
    if (m_indexs[state] >= 0)
        return m_indexs[state];
    if (m_original.isNull() || m_original.width() == 0 || m_original.height() == 0)
        return -1;
    const int cellWidth = m_original.width() / m_numGlyphs;
    if (cellWidth == 0)
        return -1;
    // Taken once per bitmap. Because SetGlyph and SetNumGlyphs invalidate, the list always matches
    // the current cell size.
    if (!m_glyphList)
        m_glyphList = TGlyphCache::Instance().GetList(cellWidth, m_original.height());
    // The state number is used as the cell when that cell exists, and cell 0 otherwise; with 2
    // cells, bsExclusive (3) uses cell 0. bsDisabled always goes through DisabledImage.
    const int cell = state < m_numGlyphs ? int(state) : 0;
    const QImage image = state == bsDisabled ? DisabledImage() : MaskedCell(cell);
    m_indexs[state] = m_glyphList->Add(image);
    return m_indexs[state];
}

QImage TButtonGlyph::StateImage(TButtonState state)
{
    const int index = CreateButtonGlyph(state);
    // m_glyphList is set whenever CreateButtonGlyph returned an index of 0 or more.
    return index >= 0 ? m_glyphList->Image(index) : QImage();
}

void TButtonGlyph::LayoutGlyphAndCaption(TCanvas &canvas, const QRect &client,
                                         const QString &caption, TButtonLayout layout, int margin,
                                         int spacing, QPoint &glyphPos, QRect &textBounds) const
{
    const QSize clientSize(client.width(), client.height());
    QSize glyphSize(0, 0);
    if (!m_original.isNull())
        glyphSize = QSize(m_original.width() / m_numGlyphs, m_original.height());
    QSize textSize(0, 0);
    if (!caption.isEmpty()) {
        const QFontMetrics fm(canvas.painter->font());
        textSize = fm.size(Qt::TextShowMnemonic, caption);
    }
    QPoint textPos;
    if (layout == blGlyphLeft || layout == blGlyphRight) {
        // Centres on the other axis, with +1 rounding half pixels up: a client height of 25 and a
        // glyph of 16 give (25 - 16 + 1) / 2 = 5.
        glyphPos.setY((clientSize.height() - glyphSize.height() + 1) / 2);
        textPos.setY((clientSize.height() - textSize.height() + 1) / 2);
    } else {
        glyphPos.setX((clientSize.width() - glyphSize.width() + 1) / 2);
        textPos.setX((clientSize.width() - textSize.width() + 1) / 2);
    }
    // With no glyph or no caption the gap is zero, which also turns an automatic spacing of -1
    // into 0.
    if (textSize.width() == 0 || glyphSize.width() == 0)
        spacing = 0;
    const bool across = layout == blGlyphLeft || layout == blGlyphRight;
    const int clientLen = across ? clientSize.width() : clientSize.height();
    const int glyphLen = across ? glyphSize.width() : glyphSize.height();
    const int textLen = across ? textSize.width() : textSize.height();
    // With both margin and spacing at -1, the free space is split into three equal parts. With
    // only margin at -1, the group is centred. For example, width 80, glyph 25, text 22 and
    // spacing 4 give a margin of (80 - 51 + 1) / 2 = 15, the glyph at 15 and the text at 44.
    if (margin == -1) {
        if (spacing == -1) {
            margin = (clientLen - (glyphLen + textLen)) / 3;
            spacing = margin;
        } else {
            margin = (clientLen - (glyphLen + spacing + textLen) + 1) / 2;
        }
    } else if (spacing == -1) {
        // With a fixed margin and spacing -1, the text is centred in the space left after margin
        // and glyph.
        spacing = (clientLen - (margin + glyphLen) - textLen) / 2;
    }
    switch (layout) {
    case blGlyphLeft:
        glyphPos.setX(margin);
        textPos.setX(glyphPos.x() + glyphSize.width() + spacing);
        break;
    case blGlyphRight:
        glyphPos.setX(clientSize.width() - margin - glyphSize.width());
        textPos.setX(glyphPos.x() - spacing - textSize.width());
        break;
    case blGlyphTop:
        glyphPos.setY(margin);
        textPos.setY(glyphPos.y() + glyphSize.height() + spacing);
        break;
    case blGlyphBottom:
        glyphPos.setY(clientSize.height() - margin - glyphSize.height());
        textPos.setY(glyphPos.y() - spacing - textSize.height());
        break;
    }
    // Positions are worked out relative to the client rectangle and are moved to its top-left only
    // here.
    glyphPos += client.topLeft();
    textBounds = QRect(client.topLeft() + textPos, textSize);
}

void TButtonGlyph::PaintStateImage(TCanvas &canvas, const QPoint &pos, TButtonState state)
{
    if (m_original.isNull() || m_original.width() == 0 || m_original.height() == 0)
        return;
    const QImage image = StateImage(state);
    if (image.isNull())
        return;
    // Pixels cut out of the image leave the canvas as it is.
    QPainter &p = *canvas.painter;
    // Saving and restoring keep the caller's composition mode. The fully transparent masked pixels
    // leave the face underneath visible.
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.drawImage(pos, image);
    p.restore();
}

void TButtonGlyph::PaintCaption(TCanvas &canvas, const QString &caption, const QRect &textBounds,
                                TButtonState state) const
{
    QPainter &p = *canvas.painter;
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setBackgroundMode(Qt::TransparentMode);
    // The disabled caption is drawn twice, in highlight shifted by (1, 1) and then in shadow on
    // top, for an engraved look. Enabled captions use the canvas font colour.
    if (state == bsDisabled) {
        p.setPen(ToQColor(clBtnHighlight));
        p.drawText(textBounds.translated(1, 1), Qt::TextShowMnemonic, caption);
        p.setPen(ToQColor(clBtnShadow));
        p.drawText(textBounds, Qt::TextShowMnemonic, caption);
    } else {
        p.setPen(canvas.fontColor);
        p.drawText(textBounds, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                   caption);
    }
    p.restore();
}

QRect TButtonGlyph::PaintGlyphAndCaption(TCanvas &canvas, const QRect &client,
                                         const QString &caption, TButtonLayout layout, int margin,
                                         int spacing, TButtonState state)
{
    QPoint glyphPos;
    QRect textBounds;
    // The caption is painted after the glyph, so where the two overlap the text is on top.
    LayoutGlyphAndCaption(canvas, client, caption, layout, margin, spacing, glyphPos, textBounds);
    PaintStateImage(canvas, glyphPos, state);
    PaintCaption(canvas, caption, textBounds, state);
    return textBounds;
}

} // namespace ts::btnmetal
