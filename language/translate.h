#pragma once
// Form translation: sets the texts of a window and of the components it owns to the language
// open in the language runtime, from the window's form-text resources.
//
// Form-text resource "<CLASS NAME>" (class name without namespace, upper case), numbers 32-bit
// little-endian signed:
//   L | L bytes skipped (when L > 0) | M | M pairs (entry offset from T, unused) with T = 8 + L
//   entry at E: key offset | key length | N pairs (text offset, text length) per language index;
//   offsets inside an entry are counted from E; a length below 0 means "no text".
// The key is "component-property.path"; components and properties are found by name without
// regard to case on Qt's meta-object system: a class-typed property (a QObject pointer) leads to
// an object, "Name<n>" to item n of a ts::classes::TCollection, "Name(n)" to line n of a
// ts::classes::TStrings. Only string properties with a setter are written, and only when the
// value differs. Entries whose pairs, keys or texts lie outside the resource are skipped.
//
// An index that is not an integer (EConvertError) or that lies outside its collection, or a
// negative line index (EListError), ends the translation at that entry with that exception;
// the entries applied before stay applied.
#include "lcf.h"

#include <QByteArray>
#include <QList>
#include <QMetaProperty>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ts::lang {

// One form-text entry read for one language.
struct TProp {
    QByteArray componentName;
    QByteArray propertyPath;
    QString text;
    bool hasText = false;

    // Fills the entry from the one at `entry` of `resource`; always true.
    bool ReadEntry(int languageIndex, ts::pe::Bytes resource, std::size_t entry);
};

// The entries of one window's class chain, ancestors first: the classes named by the topmost
// class's "Ancestors" information, then each class of ours down to the window's own.
class TProps {
public:
    TProps(TLcf *lcf, QObject *window) : m_lcf(lcf), m_window(window) {}
    // Loads the entries of the window's class chain; the result is that of its own class.
    bool Load(int languageIndex);
    // Loads the entries of `cls` after those of its ancestors; false when it has no resource.
    bool LoadClass(int languageIndex, const QMetaObject *cls);
    // Appends the entries of the form-text resource of that name; false when there is none.
    bool LoadResource(int languageIndex, const QByteArray &name);
    const std::vector<std::unique_ptr<TProp>> &Entries() const { return m_entries; }

private:
    TLcf *m_lcf;
    QObject *m_window;
    std::vector<std::unique_ptr<TProp>> m_entries;
};

// The class information by which the topmost of our classes in a window's chain names the
// classes above it whose resources a library may hold, outermost first, separated by spaces
// (ts::forms::TForm names TComponent ... TCustomForm).
inline constexpr char kAncestorsInfo[] = "Ancestors";

enum class ElementKind { None, Item, Line };

// Translates the window into the open language; false when none is open or when the window's
// own class has no form-text resource.
bool LcTranslateForm(QObject *window);
bool TranslateForm(TLcf &lcf, QObject *window, int lcid);

// The resource name of a class: its name without namespace, in upper case.
QByteArray LcClassResourceName(const QMetaObject *cls);

void LcApplyProp(const TProp &prop, int codePage, QObject *window);
std::optional<QMetaProperty> LcWalkPath(QObject *&current, const QList<QByteArray> &elements, int element,
                                        int &index, ElementKind &kind);
void LcParseElement(const QByteArray &element, QByteArray &name, ElementKind &kind, int &index);
// The next piece of `text` up to `separator`, from the 1-based `position`; the position becomes
// the one after the separator, or 0 when the text is used up.
QByteArray LcNextToken(const QByteArray &text, char separator, int &position);

} // namespace ts::lang
