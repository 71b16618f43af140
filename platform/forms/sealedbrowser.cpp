#include "sealedbrowser.h"

#include <QImage>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcForms)

namespace ts::forms {

QVariant SealedBrowser::loadResource(int type, const QUrl &name)
{
    // A blank picture for every resource, never nothing: for nothing the document reads a
    // local path itself, and its image handler does for anything that is no picture. The
    // document keeps one answer per name whatever the type it was asked for, so a style sheet
    // named like a picture gets the picture too (and shows no style).
    qCDebug(lcForms) << "page resource not loaded:" << type << name;
    static const QImage blank = []() {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        return image;
    }();
    return blank;
}

} // namespace ts::forms
