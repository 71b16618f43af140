#pragma once
// Editors of a settings page: group boxes, check box, radio buttons and radio group, spin edit,
// check list, edit with a browse button, captioned image button and the shared folder dialog.
// Like the other components they carry their names and publish what the windows' code and the
// form translation address (Caption, Hint, Properties.Items, ...).
//
// Change events follow one rule: radio buttons, radio groups and spin edits raise theirs also
// when code changes the value; a check list raises its check event only for the operator's own
// toggles (mouse or keyboard), never when code sets a check mark.
#include "forms.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>

#include <functional>

namespace ts::forms {

class TGroupBox : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit TGroupBox(QWidget *parent = nullptr);
    QString Caption() const { return title(); }
    void SetCaption(const QString &c) { setTitle(c); }
};

class TCheckBox : public TTextControl<QCheckBox> {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TCheckBox(QWidget *parent = nullptr) : TTextControl(parent) {}
    bool Checked() const { return isChecked(); }
    void SetChecked(bool on) { setChecked(on); }
};

// Radio button of a group (the buttons sharing a parent): Click is raised each time it becomes
// checked, by a click or by code; checking a button that is already checked raises nothing.
class TRadioButton : public TTextControl<QRadioButton> {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TRadioButton(QWidget *parent = nullptr);
    bool Checked() const { return isChecked(); }
    void SetChecked(bool on) { setChecked(on); }

signals:
    void Click();
};

// One item of a radio group, published so that "Properties.Items<n>.Caption" reaches it.
class TRadioGroupItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
public:
    explicit TRadioGroupItem(QRadioButton *button);
    QString Caption() const;
    void SetCaption(const QString &c);

private:
    QRadioButton *m_button;
};

class TRadioGroupProperties : public QObject {
    Q_OBJECT
    Q_PROPERTY(ts::classes::TCollection *Items READ Items)
public:
    explicit TRadioGroupProperties(QObject *parent) : QObject(parent), m_items(this) {}
    ts::classes::TCollection *Items() { return &m_items; }

private:
    ts::classes::TCollection m_items;
};

// A captioned group of radio items, one selected at most. ItemIndex is the selected position
// (-1: none; a position outside the items selects none). Click is raised on every change of
// ItemIndex, by the operator or by code.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(int ItemIndex READ ItemIndex WRITE SetItemIndex)
    Q_PROPERTY(TRadioGroupProperties *Properties READ Properties)
public:
    explicit TRadioGroup(QWidget *parent = nullptr);
    QString Caption() const { return title(); }
    void SetCaption(const QString &c) { setTitle(c); }
    TRadioGroupProperties *Properties() { return m_properties; }
    void AddItem(const QString &caption);
    int Count() const { return int(m_buttons.size()); }
    int ItemIndex() const { return m_index; }
    void SetItemIndex(int index);

signals:
    void Click();

private:
    void Select(int index);
    TRadioGroupProperties *m_properties;
    QList<QRadioButton *> m_buttons;
    int m_index = -1;
    bool m_updating = false;
};

// Integer edit with up/down buttons. Limits hold only while the highest is above the lowest;
// equal limits leave the edit without limits. PropertiesChange follows every change of the
// value by the operator or by code; a value that new limits move raises nothing.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
    Q_PROPERTY(int Value READ Value WRITE SetValue)
public:
    explicit TSpinEdit(QWidget *parent = nullptr);
    int Value() const { return value(); }
    void SetValue(int v) { setValue(v); }
    void SetLimits(int lowest, int highest);

signals:
    void PropertiesChange();
};

// A list of items with check marks. ClickCheck(index, old, new) is raised only when the operator
// toggles a mark; the toggled item becomes the current one first. Marks set by code raise nothing.
class TCheckListBox : public TControl<QListWidget> {
    Q_OBJECT
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TCheckListBox(QWidget *parent = nullptr);
    int Count() const { return count(); }
    void Clear();
    int Add(const QString &text);
    QString ItemText(int index) const;
    bool Checked(int index) const;
    void SetChecked(int index, bool on);
    // Index of the first checked item, -1 when none is.
    int FirstChecked() const;

signals:
    void ClickCheck(int index, bool oldState, bool newState);

private:
    int m_byCode = 0;
    QList<bool> m_states; // the marks as last seen, to tell an operator's toggle
};

// A single-line edit with one browse button at its right end. The button raises
// PropertiesButtonClick with its index (0).
class TButtonEdit : public TControl<QWidget> {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TButtonEdit(QWidget *parent = nullptr);
    QString Text() const { return m_edit->text(); }
    void SetText(const QString &t) { m_edit->setText(t); }
    QLineEdit *Edit() const { return m_edit; }
    QToolButton *Button() const { return m_button; }

signals:
    void PropertiesButtonClick(int buttonIndex);

private:
    QLineEdit *m_edit;
    QToolButton *m_button;
};

// A push button drawn as a rounded picture with its caption, with a hand cursor; lighter under
// the mouse, moved by one pixel while pressed, greyed while disabled.
class TPNGButton : public TTextControl<QAbstractButton> {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QString Hint READ Hint WRITE SetHint)
public:
    explicit TPNGButton(QWidget *parent = nullptr);
    void SetCaption(const QString &c);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    bool m_hover = false;
};

// The folder browser: a modal dialog titled Title that starts at Path and, after OK, holds the
// folder chosen in Path. One dialog may serve several edits; it keeps the last folder chosen.
class TFolderDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Title READ Title WRITE SetTitle)
public:
    explicit TFolderDialog(QObject *parent = nullptr) : QObject(parent) {}
    QString Title() const { return m_title; }
    void SetTitle(const QString &t) { m_title = t; }
    QString Path() const { return m_path; }
    void SetPath(const QString &p) { m_path = p; }
    // Runs the dialog modally; true when a folder was chosen (then in Path).
    bool Execute(QWidget *owner);

    // Tests answer the dialog instead of a person: the hook receives the title and the starting
    // folder, and returns true with the chosen folder in `path`, or false for cancel.
    using Hook = std::function<bool(const QString &title, QString &path)>;
    static Hook SetHook(Hook hook);

private:
    QString m_title;
    QString m_path;
};

} // namespace ts::forms
