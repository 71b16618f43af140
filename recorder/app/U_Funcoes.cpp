/*
 * Pads text to a fixed width and builds the program's version text from its version resource.
 * VersaoSistema has LerInfoVersao fill a FileInf from the running program's file, then
 * VersionFromText takes its FileVersion apart and rebuilds it, with CompletaEsquerda padding the
 * two middle parts to two digits.
 */
#include "U_Funcoes.h"

#include "dialogs.h"
#include "version.h"

#include <QCoreApplication>
#include <QFileInfo>


QString CompletaEsquerda(const QString &text, QChar fill, int width)
{
    qsizetype start = 0;
    // Characters at or below the space, blanks and control characters alike, are removed from the
    // left only.
    while (start < text.size() && text[start].unicode() <= u' ')
        ++start;
    const QString rest = text.mid(start);
    // (" 7", '0', 2) gives "07"; ("123", '0', 2) gives "12", cut on the right.
    if (rest.size() > width)
        return rest.left(width);
    return QString(width - rest.size(), fill) + rest;
}

QString VersionFromText(const QString &v)
{
    // A is always the first four characters. For "1000.3.15.7": B is "3", the tail after ".3." is
    // "15.7", so C is "15" and D is "7", giving "1000.03.15.7".
    const QString a = v.left(4);
    // B: from the sixth character up to the next point.
    const QString fromSixth = v.mid(5);
    const qsizetype point = fromSixth.indexOf(u'.');
    const QString b = point < 0 ? fromSixth : fromSixth.left(point);
    // The tail after ".B.", then C before its first point and D after it.
    const QString marker = u'.' + b + u'.';
    QString tail = v;
    // The first ".B." anywhere in the text is used; with none, the tail is the whole text.
    const qsizetype at = v.indexOf(marker);
    if (at >= 0)
        tail = v.mid(at + marker.size());
    const qsizetype tp = tail.indexOf(u'.');
    const QString c = tp < 0 ? QString() : tail.left(tp);
    const QString d = tp < 0 ? tail : tail.mid(tp + 1);
    return a + u'.' + CompletaEsquerda(b, u'0', 2) + u'.' + CompletaEsquerda(c, u'0', 2) + u'.' + d;
}

// Returns at the first missing piece (file, version block or translation), leaving info as it was.
void LerInfoVersao(const QString &fileName, FileInf &info)
{
    if (!QFileInfo::exists(fileName)) {
        ts::forms::ShowMessage(QStringLiteral("Arquivo não encontrado"));
        return;
    }
    const auto block = ts::pe::ReadVersionInfo(fileName);
    if (!block)
        return;
    const auto translation = ts::pe::FirstTranslation(*block);
    if (!translation)
        return;
    // The low 16 bits come first, then the high 16, each four upper-case hex digits: 0x00020001
    // gives "00010002".
    const QString key = QStringLiteral("%1%2")
                            .arg(*translation & 0xFFFF, 4, 16, QLatin1Char('0'))
                            .arg(*translation >> 16, 4, 16, QLatin1Char('0'))
                            .toUpper();
    struct Field {
        const char *name;
        QString FileInf::*member;
    };
    // Each name with the FileInf field it fills, through a pointer to member; a string found
    // overwrites its field.
    static const Field fields[] = {
        {"CompanyName", &FileInf::CompanyName},         {"FileDescription", &FileInf::FileDescription},
        {"FileVersion", &FileInf::FileVersion},         {"InternalName", &FileInf::InternalName},
        {"LegalCopyright", &FileInf::LegalCopyright},   {"OriginalFilename", &FileInf::OriginalFilename},
        {"ProductName", &FileInf::ProductName},         {"ProductVersion", &FileInf::ProductVersion},
        {"Comments", &FileInf::Comments},
    };
    for (const Field &f : fields) {
        const auto value = ts::pe::VerQueryValue(
            *block, QStringLiteral("\\StringFileInfo\\") + key + u'\\' + QLatin1String(f.name));
        if (value)
            info.*f.member = value->Text();
    }
}

// A program with no readable FileVersion gives ".00.00." from its empty text.
QString VersaoSistema()
{
    FileInf info;
    LerInfoVersao(QCoreApplication::applicationFilePath(), info);
    return VersionFromText(info.FileVersion);
}
