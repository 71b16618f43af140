/*
 * Draws the Play and Stop glyphs pixel by pixel and gives the two buttons their shared look plus
 * their own name, place, caption and hint. The glyph is set last, after the colours and flags.
 * Both pictures leave their bottom-left pixel as background, so TButtonGlyph::SetGlyph takes the
 * background as the colour to cut out. Neither width is a multiple of its height, so the glyph
 * keeps its previous cell count.
 */
#include "playerbuttons.h"

#include <QPalette>

namespace ts::btnmetal {

QImage PlayGlyph()
{
    const QRgb face = qRgb(191, 191, 191), body = qRgb(120, 120, 120);
    const QRgb black = qRgb(0, 0, 0), white = qRgb(255, 255, 255);
    QImage img(25, 16, QImage::Format_RGB888);
    img.fill(face);
    // Rows 1 to 14; the row's right end moves two pixels per row towards the middle rows.
    for (int y = 1; y <= 14; ++y) {
        // d is the distance from the nearer of rows 1 and 14: row 1 gives d = 0 and xEnd = 8, and
        // rows 7 and 8 give d = 6 and xEnd = 20.
        const int d = qMin(y - 1, 14 - y);
        const int xEnd = 8 + 2 * d;
        for (int x = 7; x <= xEnd; ++x) {
            QRgb c = body;
            // Left column and top row are black, the bottom row and the last two columns of rows 8
            // and below are white, and the last two columns of the upper rows are black.
            if (x == 7 || y == 1)
                c = black;
            else if (y == 14 || (y >= 8 && x >= xEnd - 1))
                c = white;
            else if (x >= xEnd - 1)
                c = black;
            img.setPixel(x, y, c);
        }
    }
    return img;
}

QImage StopGlyph()
{
    // A 16-colour picture: background silver, the square black, edges grey and white.
    QImage img(19, 15, QImage::Format_Indexed8);
    img.setColorTable({qRgb(192, 192, 192), qRgb(0, 0, 0), qRgb(128, 128, 128),
                       qRgb(255, 255, 255)});
    // Index 0 is the silver background, which the loops never touch at the bottom-left pixel (0,
    // 14).
    img.fill(0);
    for (int y = 1; y <= 13; ++y)
        for (int x = 3; x <= 15; ++x) {
            uint c = 1;
            if (y == 13 || x == 15)
                c = 3;
            else if (y == 1 || x == 3)
                c = 2;
            img.setPixel(x, y, c);
        }
    return img;
}

static void SetupCommon(TBtnMetal *b, const QColor &fontColor)
{
    QPalette pal = b->palette();
    // The font colour is applied through the palette's ButtonText role, not through a button
    // property.
    pal.setColor(QPalette::ButtonText, fontColor);
    b->setPalette(pal);
    b->SetCorInterna(clWhite);
    b->SetCorExterna(clBlack);
    b->SetCorAfundado(clSilver);
    b->SetCorFocado(clBlack);
    b->SetCorDesFocado(clBlack);
    b->SetCorTextoOver(clBlack);
    b->SetCorBordaOver(clBlack);
    b->SetLarguraDaBorda(2);
    b->SetCores(12);
    b->SetDirecao(diTopoBaixo);
    b->SetFocoPontilhado(false);
    b->SetAfundado(false);
    b->SetImageIndex(0);
    // With the tab stop off, the button keeps ClickFocus, so it is skipped by Tab but still
    // focused by a click.
    b->SetTabStop(false);
}

void SetupPlayButton(TBtnMetal *b)
{
    b->setObjectName(QStringLiteral("BPlay"));
    b->setGeometry(2, 2, 80, 25);
    b->SetCaption(QStringLiteral("F10"));
    b->SetHint(QStringLiteral("Executa a música selecionada..."));
    SetupCommon(b, Qt::black);
    b->SetGlyph(PlayGlyph());
}

void SetupStopButton(TBtnMetal *b)
{
    b->setObjectName(QStringLiteral("BStop"));
    b->setGeometry(80, 2, 35, 25);
    b->SetCaption(QString());
    b->SetHint(QStringLiteral("Interrompe a música selecionada..."));
    SetupCommon(b, QColor(0, 255, 255));
    b->SetGlyph(StopGlyph());
}

} // namespace ts::btnmetal
