#pragma once
// Small text and version helpers of the recorder.
#include <QString>

// The nine standard strings of a program file's version resource, in this order.
struct FileInf {
    QString CompanyName;
    QString FileDescription;
    QString FileVersion;
    QString InternalName;
    QString LegalCopyright;
    QString OriginalFilename;
    QString ProductName;
    QString ProductVersion;
    QString Comments;
};

// Makes text exactly `width` characters wide: leading blanks and control characters removed,
// then filled on the left with `fill`, or cut on the right when longer.
QString CompletaEsquerda(const QString &text, QChar fill, int width);

// The program version text AAAA.BB.CC.D of a FileVersion text.
QString VersaoDeTexto(const QString &fileVersion);
