#pragma once
// The flat picture button with a caption of the update windows.
#include "forms.h"

#include <QPushButton>

namespace ts::update {

// Flat button with a picture and a caption, hand cursor.
class TFlatButton : public ts::forms::TTextControl<QPushButton> {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TFlatButton(QWidget *parent = nullptr);
};

} // namespace ts::update
