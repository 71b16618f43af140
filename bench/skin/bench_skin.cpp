// How long giving a window the outline of its skin takes: the player's 690 x 488 skin, the
// recorder's 665 x 461 skin, and pictures with many runs per row.
// Usage: bench_skin [repetitions]   (default 200; headless unless QT_QPA_PLATFORM is set)
#include "recorder/app/artwork.h"
#include "dxfshapedform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Runs of pixels other than the top-left pixel's colour, counted row by row.
long Runs(const QImage &picture)
{
    // The picture is converted to RGB32, so that pixel() compares packed values the same way
    // whatever the source format is. The top-left colour counts as the background.
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    const QRgb key = img.pixel(0, 0);
    long runs = 0;
    for (int y = 0; y < img.height(); ++y) {
        bool open = false;
        for (int x = 0; x < img.width(); ++x) {
            const bool opaque = img.pixel(x, y) != key;
            // A run starts at a non-key pixel that comes first in its row or follows a key pixel.
            // For example, key,X,X,key,X counts 2.
            runs += opaque && !open;
            open = opaque;
        }
    }
    return runs;
}

// Every other pixel of a 690 x 488 picture kept: one run per kept pixel.
QImage Checkerboard(int step)
{
    // Squares of `step` pixels alternate between dark grey and red. The top-left square is red, so
    // Runs counts the grey ones. With step 1, each row holds 345 grey pixels: 345 × 488 = 168,360
    // runs.
    QImage img(690, 488, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixelColor(x, y, ((x / step + y / step) % 2) ? QColor(40, 40, 40) : QColor(255, 0, 0));
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    // Only the first argument is checked for a help request.
    if (argc > 1 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::printf("Usage: bench_skin [repetitions]\n"
                    "Times the activation of the shaped-window control (the outline read from the\n"
                    "picture and given to the window) for the two programs' skins and for pictures\n"
                    "with many runs; prints the median and the slowest time of each.\n"
                    "Headless unless QT_QPA_PLATFORM is set (e.g. xcb under a display).\n");
        return 0;
    }
    // A non-numeric argument makes atoi return 0, and max raises that to 1.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    struct Case {
        const char *name;
        QImage picture;
    };
    // A picture that cannot be read stops the program with exit code 1, after the earlier cases'
    // rows have been printed.
    const Case cases[] = {
        {"player skin 690 x 488", QImage(QStringLiteral(TS_PLAYER_SKIN))},
        {"recorder skin 665 x 461", Artwork::Skin().toImage()},
        {"690 x 488, squares of 8 pixels", Checkerboard(8)},
        {"690 x 488, every other pixel", Checkerboard(1)},
    };

    std::printf("%-34s %9s %9s %11s %11s\n", "picture", "runs", "rects", "median ms", "slowest ms");
    for (const Case &c : cases) {
        if (c.picture.isNull()) {
            std::printf("%-34s cannot be read\n", c.name);
            return 1;
        }
        ts::forms::TForm form;
        // The form takes the picture's size, so the outline covers the whole window.
        form.setFixedSize(c.picture.size());
        auto *skin = new TdxfShapedForm(&form);
        skin->SetPicture(c.picture);
        // The form is shown before timing, so every measured activation acts on a window that is
        // already shown.
        form.show();
        std::vector<double> ms;
        for (int i = 0; i < repetitions; ++i) {
            QElapsedTimer t;
            t.start();
            skin->SetActive(true);
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        // After sorting, the median is taken at index size/2: with 200 repetitions that is element
        // 100, the upper of the two middle ones. The slowest time is the last element.
        std::sort(ms.begin(), ms.end());
        // The rectangle count comes from the form's mask as it stands after all the activations.
        std::printf("%-34s %9ld %9d %11.3f %11.3f\n", c.name, Runs(c.picture),
                    int(form.mask().rectCount()), ms[ms.size() / 2], ms.back());
    }
    std::printf("(one frame at 25 frames per second lasts 40 ms, at 60 frames per second 16.7 ms)\n");
    return 0;
}
