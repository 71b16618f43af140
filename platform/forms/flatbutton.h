#pragma once
// Flat button with a picture and a caption.
#include "forms.h"

#include <QPushButton>

namespace ts::forms {

// Flat button with a picture and a caption, hand cursor.
class TFlatButton : public TTextControl<QPushButton> {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TFlatButton(QWidget *parent = nullptr);
};

} // namespace ts::forms
