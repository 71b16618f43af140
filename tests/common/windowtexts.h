#pragma once
// What a window shows that a translation addresses, and the English column of a translation
// source, so that a test can list every text without an English translation.
#include <QFile>
#include <QMap>
#include <QMetaProperty>
#include <QObject>
#include "classes.h"
#include <QString>
#include <QStringList>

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
        for (const char *name : {"Caption", "Hint", "Title"}) {
            if (!withItems && qstrcmp(name, "Title") == 0)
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
