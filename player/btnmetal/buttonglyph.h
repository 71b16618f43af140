#pragma once
// The glyph of a metallic push button: the bitmap with its cells, one image per button state
// kept in image lists shared by all glyphs of one cell size, and the layout and drawing of
// glyph and caption inside the button.
#include "btntypes.h"

#include <QHash>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>
#include <functional>

class QPainter;

namespace ts::btnmetal {

// A drawing surface while a button paints: the painter (pen, brush and font) and the font colour.
struct TCanvas {
    QPainter *painter = nullptr;
    QColor fontColor = Qt::black;
};

// State images of one cell size; a deleted slot is reused by the next image.
class TGlyphList {
public:
    TGlyphList(int width, int height) : m_width(width), m_height(height) {}
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Add(const QImage &image);
    void Delete(int index);
    QImage Image(int index) const;
    int Count() const { return m_count; } // images held

private:
    friend class TGlyphCache;
    int m_width;
    int m_height;
    int m_count = 0;
    int m_users = 0;
    QVector<QImage> m_images;
    QVector<bool> m_used;
};

// The program-wide set of glyph lists, one per cell size, kept while a glyph uses it.
class TGlyphCache {
public:
    static TGlyphCache &Instance();
    TGlyphList *GetList(int width, int height);
    void ReturnList(TGlyphList *list);
    int ListCount() const { return int(m_lists.size()); }

private:
    TGlyphCache() = default;
    ~TGlyphCache();
    QHash<quint64, TGlyphList *> m_lists;
};

class TButtonGlyph {
public:
    TButtonGlyph() = default;
    ~TButtonGlyph();
    TButtonGlyph(const TButtonGlyph &) = delete;
    TButtonGlyph &operator=(const TButtonGlyph &) = delete;

    const QImage &Glyph() const { return m_original; }
    void SetGlyph(const QImage &bitmap);
    TNumGlyphs NumGlyphs() const { return m_numGlyphs; }
    void SetNumGlyphs(TNumGlyphs value);
    TColor TransparentColor() const { return m_transparentColor; }

    // Makes the image of a state on first use; returns its index in the shared list, or -1
    // when there is no bitmap.
    int CreateButtonGlyph(TButtonState state);
    // Drops the state images (they are made again on next use).
    void Invalidate();
    TGlyphList *GlyphList() const { return m_glyphList; }
    QImage StateImage(TButtonState state);

    // Lays out, draws the state image and then the caption; returns the caption rectangle.
    QRect PaintGlyphAndCaption(TCanvas &canvas, const QRect &client, const QString &caption,
                               TButtonLayout layout, int margin, int spacing, TButtonState state);
    void LayoutGlyphAndCaption(TCanvas &canvas, const QRect &client, const QString &caption,
                               TButtonLayout layout, int margin, int spacing, QPoint &glyphPos,
                               QRect &textBounds) const;
    void PaintStateImage(TCanvas &canvas, const QPoint &pos, TButtonState state);
    void PaintCaption(TCanvas &canvas, const QString &caption, const QRect &textBounds,
                      TButtonState state) const;

    std::function<void()> OnChange;

private:
    void Changed();
    bool IsTransparent(QRgb pixel) const;
    QImage MaskedCell(int cell) const;
    QImage DisabledImage() const;

    QImage m_original;
    TGlyphList *m_glyphList = nullptr;
    int m_indexs[4] = {-1, -1, -1, -1};
    TColor m_transparentColor = clOlive;
    bool m_transparentIsAlpha = false;
    TNumGlyphs m_numGlyphs = 1;
};

} // namespace ts::btnmetal
