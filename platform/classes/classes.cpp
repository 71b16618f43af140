/*
 * Implements the checked accessors of the published helper objects. Indexed access tests bounds
 * against the virtual Count before calling the virtual GetAt or PutAt, so lists backed by a
 * control keep the same checks. Every mutation of a string list emits Changed afterwards.
 */
#include "classes.h"

namespace ts::classes {
namespace {

[[noreturn]] void IndexError(int index)
{
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

} // namespace

// Blanks around the number are trimmed and base 10 is forced, so " 42 " gives 42 and "4x" throws;
// the error quotes the untrimmed text.
int StrToInt(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw EConvertError("'" + text.toStdString() + "' is not a valid integer value");
    return value;
}

QString TStrings::Get(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return GetAt(index);
}

void TStrings::Put(int index, const QString &line)
{
    if (index < 0 || index >= Count())
        IndexError(index);
    PutAt(index, line);
    emit Changed();
}

void TStrings::Add(const QString &line)
{
    m_lines.append(line);
    emit Changed();
}

void TStrings::Clear()
{
    m_lines.clear();
    emit Changed();
}

void TStrings::SetLines(const QStringList &lines)
{
    m_lines = lines;
    emit Changed();
}

// Built through GetAt, so a list that shows a control's lines returns the control's lines, not
// m_lines.
QStringList TStrings::Lines() const
{
    QStringList lines;
    for (int i = 0; i < Count(); ++i)
        lines << GetAt(i);
    return lines;
}

QString TStrings::Text() const
{
    // Each line gets a trailing newline: ["a","b"] gives "a\nb\n", and an empty list gives "".
    QString text;
    for (const QString &line : Lines())
        text += line + QLatin1Char('\n');
    return text;
}

void TStrings::SetText(const QString &text)
{
    // "a\r\nb\n" splits to ["a\r","b",""]; the trailing empty piece is dropped and the carriage
    // return chopped, giving ["a","b"], so SetText(Text()) round-trips. An empty text gives an
    // empty list.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    SetLines(lines);
}

QObject *TCollection::Item(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return m_items.at(index);
}

void TCollection::Add(QObject *item)
{
    // Parenting the item to the collection makes Qt delete it with the collection.
    item->setParent(this);
    m_items.append(item);
}

void TFont::SetName(const QString &name)
{
    // The QPointer becomes null once the control is destroyed; the setter then does nothing.
    if (!m_control)
        return;
    // font() returns a copy, so the change is made on it and set back.
    QFont f = m_control->font();
    f.setFamily(name);
    m_control->setFont(f);
}

void TFont::SetSize(int size)
{
    if (!m_control)
        return;
    QFont f = m_control->font();
    f.setPointSize(size);
    m_control->setFont(f);
}

} // namespace ts::classes
