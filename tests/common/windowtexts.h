#pragma once
// What a window shows that a translation addresses, and the English column of a translation
// source, so that a test can list every text without an English translation.
#include <QFile>
#include <QMap>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <QStringList>

// Every text of a window that a translation addresses: "component-Property" and its value.
inline QMap<QString, QString> WindowTexts(QObject *window)
{
    QMap<QString, QString> texts;
    QList<QObject *> objects{window};
    objects += window->findChildren<QObject *>();
    for (QObject *o : objects) {
        if (o->objectName().isEmpty())
            continue;
        for (const char *name : {"Caption", "Hint"}) {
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
