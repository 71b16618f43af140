/*
 * Builds the settings-page editors and their change-event rules. Radio groups and check lists keep
 * their own copy of the selection or marks and a guard flag or counter, so the Qt signals caused
 * by their own updates can be told from the operator's. Spin edits and plain radio buttons forward
 * Qt's value signals unfiltered. The folder dialog and its test hook share one static hook.
 */
#include "editors.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <climits>

namespace ts::forms {

TGroupBox::TGroupBox(QWidget *parent) : QGroupBox(parent) {}

TRadioButton::TRadioButton(QWidget *parent) : TTextControl(parent)
{
    // toggled fires on both checking and unchecking; only checking raises Click, and setChecked
    // with an unchanged state emits nothing.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (on)
            emit Click();
    });
}

TRadioGroupItem::TRadioGroupItem(QRadioButton *button) : m_button(button) {}

QString TRadioGroupItem::Caption() const { return m_button->text(); }

void TRadioGroupItem::SetCaption(const QString &c) { m_button->setText(c); }

TRadioGroup::TRadioGroup(QWidget *parent)
    : QGroupBox(parent), m_properties(new TRadioGroupProperties(this))
{
    // The layout owns the buttons AddItem appends, stacking them in item order.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
}

void TRadioGroup::AddItem(const QString &caption)
{
    auto *b = new QRadioButton(caption, this);
    b->setAutoExclusive(false); // the group keeps one selected at most, and allows none
    // The index is captured by value and stays correct because buttons are only ever appended.
    const int index = int(m_buttons.size());
    m_buttons.append(b);
    layout()->addWidget(b);
    m_properties->Items()->Add(new TRadioGroupItem(b));
    connect(b, &QAbstractButton::toggled, this, [this, index](bool on) {
        // Select's own setChecked calls re-enter here; the flag drops them. Clicking item 2 while
        // 0 is selected: 2 toggles on, SetItemIndex(2) unchecks 0 silently, m_index becomes 2 and
        // Click fires.
        if (m_updating)
            return;
        if (on)
            SetItemIndex(index);
        else if (index == m_index)
            Select(index); // a click on the selected item leaves it selected
    });
}

void TRadioGroup::Select(int index)
{
    m_updating = true;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(i == index);
    m_updating = false;
}

void TRadioGroup::SetItemIndex(int index)
{
    // With three items, SetItemIndex(5) becomes -1: all unchecked, and Click fires only if
    // something was selected.
    if (index < 0 || index >= m_buttons.size())
        index = -1;
    // Runs even when the index is unchanged, so the buttons always end up matching m_index.
    Select(index);
    if (index == m_index)
        return;
    m_index = index;
    emit Click();
}

TSpinEdit::TSpinEdit(QWidget *parent) : QSpinBox(parent)
{
    // The whole int range with value 0 until SetLimits narrows it.
    setRange(INT_MIN, INT_MAX);
    setValue(0);
    setAccelerated(true);
    WheelOnlyWhenFocused(this);
    connect(this, &QSpinBox::valueChanged, this, [this]() { emit PropertiesChange(); });
}

void TSpinEdit::SetLimits(int lowest, int highest)
{
    // A value moved into new limits is not a change the edit reports.
    const QSignalBlocker quiet(this);
    // SetLimits(5,5) or (10,0) restores the whole range; a value of 50 under limits 0..10 becomes
    // 10 without PropertiesChange.
    if (highest > lowest)
        setRange(lowest, highest);
    else
        setRange(INT_MIN, INT_MAX);
}

TCheckListBox::TCheckListBox(QWidget *parent) : TControl(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    WheelOnlyWhenFocused(this);
    // itemChanged fires for text edits as well as check marks; comparing with m_states keeps only
    // real mark changes, which also updates m_states for code changes.
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        const int i = row(item);
        if (i < 0 || i >= m_states.size())
            return;
        const bool now = item->checkState() == Qt::Checked;
        const bool before = m_states[i];
        if (now == before)
            return; // the text changed, not the mark
        m_states[i] = now;
        // A counter rather than a flag, so nested code changes stay silent until the outermost one
        // ends.
        if (m_byCode)
            return;
        setCurrentRow(i);
        emit ClickCheck(i, before, now);
    });
}

void TCheckListBox::Clear()
{
    ++m_byCode;
    clear();
    m_states.clear();
    --m_byCode;
}

int TCheckListBox::Add(const QString &text)
{
    ++m_byCode;
    auto *item = new QListWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    // The state is appended before the item joins the list, so any itemChanged from adding finds a
    // matching entry.
    m_states.append(false);
    addItem(item);
    --m_byCode;
    return count() - 1;
}

QString TCheckListBox::ItemText(int index) const
{
    const QListWidgetItem *it = item(index);
    return it ? it->text() : QString();
}

bool TCheckListBox::Checked(int index) const
{
    const QListWidgetItem *it = item(index);
    return it && it->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int index, bool on)
{
    // item() returns null outside the list, so an out-of-range index is ignored.
    QListWidgetItem *it = item(index);
    if (!it)
        return;
    ++m_byCode;
    it->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    m_states[index] = on;
    --m_byCode;
}

int TCheckListBox::FirstChecked() const
{
    for (int i = 0; i < count(); ++i)
        if (Checked(i))
            return i;
    return -1;
}

TButtonEdit::TButtonEdit(QWidget *parent)
    : TControl(parent), m_edit(new QLineEdit(this)), m_button(new QToolButton(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);
    m_button->setText(QStringLiteral("..."));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFocusPolicy(Qt::NoFocus);
    // Focusing the control focuses the edit; the button takes no focus and is skipped by Tab.
    setFocusProxy(m_edit);
    connect(m_button, &QToolButton::clicked, this, [this]() { emit PropertiesButtonClick(0); });
}

TPNGButton::TPNGButton(QWidget *parent) : TTextControl(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void TPNGButton::SetCaption(const QString &c)
{
    setText(c);
    updateGeometry(); // a translated caption may need another width
    update();
}

QSize TPNGButton::sizeHint() const
{
    // Measured bold because paintEvent draws the caption bold; a text 100 pixels wide gives a
    // width of 124, never under 72, and a height never under 26.
    QFont f = font();
    f.setBold(true);
    const QFontMetrics fm(f);
    return {qMax(72, fm.horizontalAdvance(text()) + 24), qMax(26, fm.height() + 10)};
}

void TPNGButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = isDown() ? 1 : 0;
    // The 0.5 offsets put the 1-pixel border on pixel centres; while pressed, d = 1 shifts the
    // whole face one pixel right and down.
    const QRectF face = QRectF(rect()).adjusted(0.5 + d, 0.5 + d, -1.5 + d, -1.5 + d);
    QColor top(88, 96, 110), bottom(34, 38, 46);
    if (m_hover && isEnabled()) {
        top = top.lighter(125);
        bottom = bottom.lighter(140);
    }
    QLinearGradient g(face.topLeft(), face.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QColor(140, 150, 165));
    p.setBrush(g);
    p.drawRoundedRect(face, 5, 5);
    // The focus mark is a dotted outline inset 2 pixels inside the face.
    if (hasFocus()) {
        p.setPen(QPen(QColor(0, 255, 255), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(face.adjusted(2, 2, -2, -2), 3, 3);
    }
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(isEnabled() ? Qt::white : QColor(130, 130, 130));
    p.drawText(face, Qt::AlignCenter, text());
}

void TPNGButton::enterEvent(QEnterEvent *e)
{
    // The hover flag only changes the gradient, so a repaint is requested.
    m_hover = true;
    update();
    QAbstractButton::enterEvent(e);
}

void TPNGButton::leaveEvent(QEvent *e)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(e);
}

namespace {
TFolderDialog::Hook &folderHook()
{
    static TFolderDialog::Hook h;
    return h;
}
} // namespace

TFolderDialog::Hook TFolderDialog::SetHook(Hook hook)
{
    Hook old = std::move(folderHook());
    folderHook() = std::move(hook);
    return old;
}

bool TFolderDialog::Execute(QWidget *owner)
{
    // The hook starts from the current path and may rewrite it; the real dialog returns an empty
    // string on cancel.
    QString path = m_path;
    bool chosen;
    if (folderHook()) {
        chosen = folderHook()(m_title, path);
    } else {
        path = QFileDialog::getExistingDirectory(owner, m_title, m_path, QFileDialog::ShowDirsOnly);
        chosen = !path.isEmpty();
    }
    // m_path changes only on a choice, so a cancelled dialog keeps the last folder for the next
    // edit.
    if (chosen)
        m_path = path;
    return chosen;
}

} // namespace ts::forms
