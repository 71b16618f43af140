/*
 * Flat button with a hand cursor that takes focus only through Tab.
 */
#include "update/widgets.h"

namespace ts::update {

TFlatButton::TFlatButton(QWidget *parent) : TTextControl(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

} // namespace ts::update
