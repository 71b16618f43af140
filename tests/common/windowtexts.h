#pragma once
// What a window shows that a translation addresses, the English column of a translation
// source, so that a test can list every text without an English translation, and the texts a
// window does not show whole.
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMap>
#include <QMetaProperty>
#include <QObject>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include "classes.h"
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QTest>
#include <QWidget>

// Texts inside a component's "Properties.Items": the lines of a string list and the captions of
// a collection's items, keyed as a translation addresses them.
inline void ItemTexts(QObject *o, QMap<QString, QString> &texts)
{
    const int p = o->metaObject()->indexOfProperty("Properties");
    QObject *props = p >= 0 ? o->metaObject()->property(p).read(o).value<QObject *>() : nullptr;
    const int i = props ? props->metaObject()->indexOfProperty("Items") : -1;
    QObject *items = i >= 0 ? props->metaObject()->property(i).read(props).value<QObject *>() : nullptr;
    const QString prefix = o->objectName() + "-Properties.Items";
    if (auto *lines = qobject_cast<ts::classes::TStrings *>(items)) {
        for (int n = 0; n < lines->Count(); ++n)
            texts.insert(prefix + QStringLiteral(".Strings(%1)").arg(n), lines->Get(n));
    } else if (auto *collection = qobject_cast<ts::classes::TCollection *>(items)) {
        for (int n = 0; n < collection->Count(); ++n)
            texts.insert(prefix + QStringLiteral("<%1>.Caption").arg(n),
                         collection->Item(n)->property("Caption").toString());
    }
    // The lines of a text such as the about text ("Lines"), the empty ones apart.
    const int l = o->metaObject()->indexOfProperty("Lines");
    if (auto *own = qobject_cast<ts::classes::TStrings *>(
            l >= 0 ? o->metaObject()->property(l).read(o).value<QObject *>() : nullptr)) {
        for (int n = 0; n < own->Count(); ++n)
            if (!own->Get(n).isEmpty())
                texts.insert(o->objectName() + QStringLiteral("-Lines.Strings(%1)").arg(n), own->Get(n));
    }
}

// Every text of a window that a translation addresses: "component-Property" and its value.
// With items, also the items of lists and radio groups and the titles of dialogs.
inline QMap<QString, QString> WindowTexts(QObject *window, bool withItems = false)
{
    QMap<QString, QString> texts;
    QList<QObject *> objects{window};
    objects += window->findChildren<QObject *>();
    for (QObject *o : objects) {
        if (o->objectName().isEmpty())
            continue;
        if (withItems)
            ItemTexts(o, texts);
        // A progress bar's "Text" is the text painted over it.
        const bool bar = qobject_cast<QProgressBar *>(o) != nullptr;
        for (const char *name : {"Caption", "Hint", "Title", bar ? "Text" : ""}) {
            if (!*name || (!withItems && qstrcmp(name, "Title") == 0))
                continue;
            const int i = o->metaObject()->indexOfProperty(name);
            if (i < 0)
                continue;
            const QString value = o->metaObject()->property(i).read(o).toString();
            if (!value.isEmpty())
                texts.insert(o->objectName() + "-" + name, value);
        }
    }
    return texts;
}

// The English column of a translation source: key to text, for one window class.
inline QMap<QString, QString> EnglishColumn(const QString &tsv, const QString &cls)
{
    QMap<QString, QString> english;
    QFile f(tsv);
    if (!f.open(QIODevice::ReadOnly))
        return english;
    while (!f.atEnd()) {
        const QStringList cells = QString::fromUtf8(f.readLine()).chopped(1).split(u'\t');
        if (cells.size() >= 4 && cells[0].compare(cls, Qt::CaseInsensitive) == 0 && !cells[3].isEmpty())
            english.insert(cells[1], cells[3] == "\\e" ? QString() : cells[3]);
    }
    return english;
}

// Every text of a window that does not show whole, as "component: text (why)". Looked at are
// the controls shown in the window (hidden message labels are not) that show a text of their
// own: labels, check boxes, radio buttons, plain push buttons, group boxes and progress bars.
// A text does not show whole when it is wider or taller than its box, when it reaches outside
// its parent, or when another control of the same parent covers part of it (a control stacked
// below it that holds it whole is its background).
inline QStringList CutTexts(QWidget *window)
{
    QStringList faults;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || !w->parentWidget())
            continue;
        QString text;
        QRect box;     // where the text may stand, in w's coordinates
        QSize needed;  // the size the text needs
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        if (auto *label = qobject_cast<QLabel *>(w)) {
            if (label->text().isEmpty() || label->wordWrap())
                continue;
            const QFontMetrics fm(label->font());
            text = label->text();
            const int m = label->margin();
            box = label->contentsRect().adjusted(m, m, -m, -m);
            needed = QSize(fm.horizontalAdvance(text), fm.height());
            alignment = label->alignment();
        } else if (qobject_cast<QCheckBox *>(w) || qobject_cast<QRadioButton *>(w)
                   || w->metaObject() == &QPushButton::staticMetaObject) {
            text = static_cast<QAbstractButton *>(w)->text();
            box = w->rect();
            needed = w->sizeHint();
        } else if (auto *group = qobject_cast<QGroupBox *>(w)) {
            const QFontMetrics fm(group->font());
            text = group->title();
            box = group->rect().adjusted(fm.averageCharWidth(), 0, -fm.averageCharWidth(), 0);
            needed = QSize(fm.horizontalAdvance(text), fm.height());
            alignment = Qt::AlignLeft | Qt::AlignTop;
        } else if (auto *bar = qobject_cast<QProgressBar *>(w)) {
            const QFontMetrics fm(bar->font());
            text = bar->text();
            box = bar->rect().adjusted(2, 0, -2, 0);
            needed = QSize(fm.horizontalAdvance(text), fm.height());
            alignment = Qt::AlignCenter;
        }
        if (text.isEmpty())
            continue;
        const QString who = w->objectName() + QStringLiteral(": \"") + text + QStringLiteral("\" ");
        if (needed.width() > box.width() || needed.height() > box.height()) {
            faults << who + QStringLiteral("(needs %1 x %2, has %3 x %4)")
                                .arg(needed.width()).arg(needed.height()).arg(box.width()).arg(box.height());
            continue;
        }
        QWidget *parent = w->parentWidget();
        const QRect area = QStyle::alignedRect(w->layoutDirection(), alignment, needed, box).translated(w->pos());
        if (!parent->rect().contains(area)) {
            faults << who + QStringLiteral("(reaches outside %1)").arg(parent->objectName());
            continue;
        }
        const QObjectList stack = parent->children();
        for (QObject *o : stack) {
            auto *other = qobject_cast<QWidget *>(o);
            if (!other || other == w || other->isWindow() || !other->isVisibleTo(window)
                || !other->geometry().intersects(area))
                continue;
            const bool background = stack.indexOf(other) < stack.indexOf(w) && other->geometry().contains(w->geometry());
            if (!background)
                faults << who + QStringLiteral("(covered by %1)").arg(other->objectName());
        }
    }
    return faults;
}

// The rows of a test run in each language of a shipped library: "position", the language's
// position in the library.
inline void LanguageRows()
{
    QTest::addColumn<int>("position");
    QTest::newRow("Portuguese") << 0;
    QTest::newRow("English") << 1;
}
