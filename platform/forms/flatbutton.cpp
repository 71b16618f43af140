/*
 * Sets up a flat push button with a hand cursor and tab-only focus.
 */
#include "flatbutton.h"

namespace ts::forms {

TFlatButton::TFlatButton(QWidget *parent) : TTextControl(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

} // namespace ts::forms
