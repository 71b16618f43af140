#pragma once
// Persistent helper objects that components publish as class-typed properties, so that form
// translation can walk into them by name: string lists (lines addressed as "(n)"), collections
// (items addressed as "<n>") and fonts. Wrong indexes raise the errors below.
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <stdexcept>

namespace ts::classes {

// An index outside a list or collection.
class EListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that should be an integer and is not.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A checked conversion of an object to a class it does not belong to.
class EInvalidCast : public std::runtime_error {
public:
    EInvalidCast() : std::runtime_error("Invalid class typecast") {}
};

// Reads a decimal integer (optional sign, surrounding blanks allowed); EConvertError otherwise.
int StrToInt(const QString &text);

// Lines of text. Changed() follows every change. A list that shows the lines of a control
// (e.g. the entries of a combo box) overrides Count, GetAt and PutAt; Add, Clear and SetLines
// act on the list's own lines only.
class TStrings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(int Count READ Count)
public:
    explicit TStrings(QObject *parent = nullptr) : QObject(parent) {}
    virtual int Count() const { return int(m_lines.size()); }
    QString Get(int index) const;               // EListError outside 0..Count-1
    void Put(int index, const QString &line);   // EListError outside 0..Count-1
    void Add(const QString &line);
    void Clear();
    QStringList Lines() const;
    void SetLines(const QStringList &lines);
    QString Text() const;
    void SetText(const QString &text);

signals:
    void Changed();

protected:
    virtual QString GetAt(int index) const { return m_lines.at(index); }
    virtual void PutAt(int index, const QString &line) { m_lines[index] = line; }

private:
    QStringList m_lines;
};

// An item of a collection: any QObject publishing its own properties (Caption, ...).
class TCollection : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Count READ Count)
public:
    explicit TCollection(QObject *parent = nullptr) : QObject(parent) {}
    int Count() const { return int(m_items.size()); }
    QObject *Item(int index) const;             // EListError outside 0..Count-1
    // Takes ownership of the item.
    void Add(QObject *item);

private:
    QList<QObject *> m_items;
};

// The font of a control, published as an object so that "Font.Name" and "Font.Size" address it.
class TFont : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ Name WRITE SetName)
    Q_PROPERTY(int Size READ Size WRITE SetSize)
public:
    explicit TFont(QWidget *control) : QObject(control), m_control(control) {}
    QString Name() const { return m_control ? m_control->font().family() : QString(); }
    void SetName(const QString &name);
    int Size() const { return m_control ? m_control->font().pointSize() : 0; }
    void SetSize(int size);

private:
    QPointer<QWidget> m_control;
};

} // namespace ts::classes
