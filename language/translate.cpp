/*
 * Copies translated texts from a language library's form-text resources into a window's
 * components. TranslateForm picks the language's text column and code page, TProps collects TProp
 * entries along the window's class chain, ancestors first, and LcApplyProp resolves each key
 * through FindComponent, LcNextToken and LcWalkPath onto Qt properties. As entries are applied in
 * load order, a derived class's text for a key replaces an ancestor's.
 */
#include "translate.h"

#include "classes.h"

#include <QMetaObject>
#include <QVariant>

#include <cstring>

namespace ts::lang {
namespace {

// Subtracts rather than adds so a large length cannot wrap: with total 100 and offset 90, length
// 10 fits and 11 does not; negative values never fit.
bool Fits(std::size_t total, std::int64_t offset, std::int64_t length)
{
    return offset >= 0 && length >= 0 && std::uint64_t(offset) <= total
           && std::uint64_t(length) <= total - std::uint64_t(offset);
}

// The window is tried first, then its descendants in findChildren order; the first name that
// matches without regard to case wins, and unnamed children never match.
QObject *FindComponent(QObject *window, const QByteArray &name)
{
    const QString wanted = QString::fromLatin1(name);
    if (window->objectName().compare(wanted, Qt::CaseInsensitive) == 0)
        return window;
    const auto owned = window->findChildren<QObject *>();
    for (QObject *c : owned)
        if (!c->objectName().isEmpty() && c->objectName().compare(wanted, Qt::CaseInsensitive) == 0)
            return c;
    return nullptr;
}

std::optional<QMetaProperty> FindProperty(const QObject *object, const QByteArray &name)
{
    // The most derived class's declaration wins, so that a component's own "Font" hides the
    // "font" of Qt's widget class.
    const QMetaObject *meta = object->metaObject();
    for (int i = meta->propertyCount() - 1; i >= 0; --i) {
        const QMetaProperty p = meta->property(i);
        if (qstricmp(p.name(), name.constData()) == 0)
            return p;
    }
    return std::nullopt;
}

bool IsClassType(const QMetaProperty &p)
{
    return p.metaType().flags().testFlag(QMetaType::PointerToQObject);
}

// Classes of Qt itself are no part of the chain that carries translations.
bool IsOwnClass(const QMetaObject *cls)
{
    const char *name = cls->className();
    // For "ts::forms::TForm" the last ':' leaves "TForm".
    const char *bare = std::strrchr(name, ':');
    bare = bare ? bare + 1 : name;
    return bare[0] != 'Q';
}

} // namespace

QByteArray LcClassResourceName(const QMetaObject *cls)
{
    QByteArray name(cls->className());
    const qsizetype colon = name.lastIndexOf(':');
    if (colon >= 0)
        name = name.mid(colon + 1);
    return name.toUpper();
}

QByteArray LcNextToken(const QByteArray &text, char separator, int &position)
{
    // With "Button1-Caption", '-' and position 1: from is 0, the separator is at 7, the piece is
    // "Button1" and the position becomes 9; the next call returns "Caption" and 0. A separator as
    // the last byte also gives 0, so no empty piece follows it.
    const qsizetype from = position - 1;
    const qsizetype q = text.indexOf(separator, from);
    if (q < 0) {
        position = 0;
        return text.mid(from);
    }
    const QByteArray piece = text.mid(from, q - from);
    position = q + 1 >= text.size() ? 0 : int(q + 2);
    return piece;
}

bool TProp::ReadEntry(int languageIndex, ts::pe::Bytes resource, std::size_t entry)
{
    // Offsets count from the entry's start; what does not lie inside the resource is not read.
    const auto keyOffset = ts::pe::ReadI32(resource, entry);
    const auto keyLength = ts::pe::ReadI32(resource, entry + 4);
    if (keyOffset && keyLength && Fits(resource.size(), std::int64_t(entry) + *keyOffset, *keyLength)) {
        const QByteArray key(reinterpret_cast<const char *>(resource.data() + entry + *keyOffset), *keyLength);
        // The key splits at its first '-'; the path runs up to a second '-', and stays empty when
        // there is none.
        int position = 1;
        componentName = LcNextToken(key, '-', position);
        if (position > 0)
            propertyPath = LcNextToken(key, '-', position);
    }
    const std::size_t pair = entry + 8 + 8 * std::size_t(languageIndex);
    const auto offset = ts::pe::ReadI32(resource, pair);
    const auto length = ts::pe::ReadI32(resource, pair + 4);
    if (offset && length && *length >= 0 && Fits(resource.size(), std::int64_t(entry) + *offset, *length)) {
        // The pair read is at entry + 8 + 8 * language index. Its length counts bytes of UTF-16
        // copied as stored: 10 bytes give 5 units and an odd last byte is dropped; a zero length
        // still sets hasText, so an empty text is written.
        text = QString(qsizetype(*length / 2), Qt::Uninitialized);
        std::memcpy(text.data(), resource.data() + entry + *offset, std::size_t(text.size()) * 2);
        hasText = true;
    }
    return true;
}

bool TProps::LoadClass(int languageIndex, const QMetaObject *cls)
{
    // Recursion climbs while the parent is one of ours, so resources load outermost first: the
    // resources the topmost own class's Ancestors names, then each class down to the window's;
    // only this class's own result is returned.
    const QMetaObject *parent = cls->superClass();
    if (parent && IsOwnClass(parent)) {
        LoadClass(languageIndex, parent);
    } else {
        // The topmost class of ours names the classes a library knows above it, outermost first.
        const int info = cls->indexOfClassInfo(kAncestorsInfo);
        if (info >= 0)
            for (const QByteArray &ancestor : QByteArray(cls->classInfo(info).value()).split(' '))
                if (!ancestor.isEmpty())
                    LoadResource(languageIndex, ancestor.toUpper());
    }
    return LoadResource(languageIndex, LcClassResourceName(cls));
}

bool TProps::LoadResource(int languageIndex, const QByteArray &name)
{
    if (!m_lcf->Library())
        return false;
    const auto res = m_lcf->Library()->FindResource(ts::pe::RT_RCDATA, std::string_view(name.constData(), std::size_t(name.size())));
    if (!res)
        return false;
    const auto lead = ts::pe::ReadI32(*res, 0);
    if (!lead)
        return true;
    const std::uint64_t skip = *lead > 0 ? std::uint64_t(*lead) : 0;
    // With L = 0 the count sits at byte 4 and the pairs start at 8; in a 40-byte resource a count
    // of 5 is cut to (40 - 8) / 8 = 4.
    const std::uint64_t table = 8 + skip;
    const auto count = ts::pe::ReadI32(*res, std::size_t(table - 4));
    if (!count || *count <= 0 || table > res->size())
        return true;
    // Only pairs that lie inside the resource are read.
    const std::int64_t fitting = std::min<std::int64_t>(*count, std::int64_t((res->size() - table) / 8));
    // Pairs are taken last to first, so the entry of a resource's first pair is appended, and
    // applied, last; each offset counts from the table.
    for (std::int64_t k = fitting - 1; k >= 0; --k) {
        const auto offset = ts::pe::ReadI32(*res, std::size_t(table + 8 * k));
        const std::int64_t entry = offset ? std::int64_t(table) + *offset : -1;
        if (entry < 0 || std::uint64_t(entry) >= res->size())
            continue;
        auto prop = std::make_unique<TProp>();
        prop->ReadEntry(languageIndex, *res, std::size_t(entry));
        m_entries.push_back(std::move(prop));
    }
    return true;
}

bool TProps::Load(int languageIndex)
{
    return LoadClass(languageIndex, m_window->metaObject());
}

void LcParseElement(const QByteArray &element, QByteArray &name, ElementKind &kind, int &index)
{
    kind = ElementKind::None;
    index = 0;
    // '<' is tested first, so an element with both brackets is an item: "Items<3>" gives Items,
    // Item, 3; "Lines(2)" gives Lines, Line, 2; without a closing bracket the index text runs to
    // the end.
    qsizetype p = element.indexOf('<');
    char closing = '>';
    if (p >= 0) {
        kind = ElementKind::Item;
    } else if ((p = element.indexOf('(')) >= 0) {
        kind = ElementKind::Line;
        closing = ')';
    } else {
        name = element;
        return;
    }
    name = element.left(p);
    const qsizetype end = element.indexOf(closing, p + 1);
    const QByteArray indexText = element.mid(p + 1, end < 0 ? -1 : end - p - 1);
    index = ts::classes::StrToInt(QString::fromLatin1(indexText));
}

std::optional<QMetaProperty> LcWalkPath(QObject *&current, const QList<QByteArray> &elements, int element,
                                        int &index, ElementKind &kind)
{
    // current moves in place, so the caller sees where the walk stopped even when nothing is
    // returned; only the last element yields a property, and each earlier one must be a QObject
    // pointer.
    for (int i = element; i < elements.size(); ++i) {
        QByteArray name;
        LcParseElement(elements[i], name, kind, index);
        const auto property = FindProperty(current, name);
        if (!property)
            return std::nullopt;
        if (i == elements.size() - 1)
            return property;
        if (!IsClassType(*property))
            return std::nullopt;
        QObject *object = property->read(current).value<QObject *>();
        // A line element stops the walk at the strings object and ignores any later elements.
        if (kind == ElementKind::Line) {
            current = object;
            return std::nullopt;
        }
        if (!object)
            return std::nullopt;
        if (kind == ElementKind::Item) {
            auto *collection = qobject_cast<ts::classes::TCollection *>(object);
            if (!collection)
                throw ts::classes::EConvertError(std::string("'") + name.constData() + "' is not a collection");
            object = collection->Item(index);
        }
        current = object;
    }
    return std::nullopt;
}

void LcApplyProp(const TProp &prop, int codePage, QObject *window)
{
    QObject *current = FindComponent(window, prop.componentName);
    if (!current)
        return;
    QList<QByteArray> elements;
    int position = 1;
    while (position > 0)
        elements.append(LcNextToken(prop.propertyPath, '.', position));

    int index = 0;
    ElementKind kind = ElementKind::None;
    const auto property = LcWalkPath(current, elements, 0, index, kind);
    if (property) {
        const int type = property->metaType().id();
        // Only QString and QByteArray properties are written, bytes in the language's code page;
        // an equal value is not written, so its setter does not run.
        if (type == QMetaType::QString) {
            if (property->isWritable() && property->read(current).toString() != prop.text)
                property->write(current, prop.text);
        } else if (type == QMetaType::QByteArray) {
            const QByteArray bytes = LcWideToAnsi(prop.text, codePage);
            if (property->isWritable() && property->read(current).toByteArray() != bytes)
                property->write(current, bytes);
        }
        return;
    }
    auto *lines = qobject_cast<ts::classes::TStrings *>(current);
    if (lines && kind == ElementKind::Line && index < lines->Count()) {
        if (lines->Get(index) != prop.text)   // a negative index raises here
            lines->Put(index, prop.text);
    }
}

bool TranslateForm(TLcf &lcf, QObject *window, int lcid)
{
    int codePage = 0;
    int languageIndex = 0;
    if (!lcf.FindLanguage(lcid, nullptr, codePage, &languageIndex))
        return false;
    TProps props(&lcf, window);
    // Without the window's own resource nothing is applied, not even the entries loaded for its
    // ancestors.
    if (!props.Load(languageIndex))
        return false;
    for (const auto &prop : props.Entries())
        if (prop->hasText)
            LcApplyProp(*prop, codePage, window);
    return true;
}

bool LcTranslateForm(QObject *window)
{
    TLcf *lcf = LcInstance();
    if (!lcf || !window)
        return false;
    return TranslateForm(*lcf, window, lcf->CurrentLcid());
}

} // namespace ts::lang
