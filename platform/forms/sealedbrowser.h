#pragma once
// A page view that loads nothing of its own.
#include <QTextBrowser>

namespace ts::forms {

// A page view that shows the page it is given and loads nothing else: no picture, style sheet
// or other resource, local or remote.
class SealedBrowser : public QTextBrowser {
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl &name) override;
};

} // namespace ts::forms
