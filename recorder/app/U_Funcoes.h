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

// Fills `info` from the version resource of `fileName`; fields whose string is missing keep their
// value. A missing file is reported with the plain message "Arquivo não encontrado".
void LerInfoVersao(const QString &fileName, FileInf &info);

// The program version text AAAA.BB.CC.D of a FileVersion text.
QString VersionFromText(const QString &fileVersion);

// The program version text of the running program's own file.
QString VersaoSistema();
