/*
 * Builds the path and query of each update-service request, passing every value through one
 * escaping helper, and ServiceUrl places such a path on the update host. The remaining functions
 * read the service's text replies: JudgeReply sorts a reply into a fixed answer or a package name,
 * NewVersionOf extracts the version from that name, and StorableVersion checks it survives the
 * settings file.
 */
#include "protocol.h"

#include "inifile.h"
#include "net.h"

namespace ts::update {

namespace {
// Single shorthand so every request escapes its values the same way.
QString v(const QString &value) { return ts::net::EscapeValue(value); }
} // namespace

QString RequestStartupQuery(const QString &versao, const QString &guid)
{
    // Unlike RequestVersionQuery, the product is always kProduct and no alias is sent.
    return QStringLiteral("/adm/versao.asp?versao=") + v(versao) + QStringLiteral("&produto=") + v(kProduct)
           + QStringLiteral("&guid=") + v(guid);
}

QString RequestConnectionTest() { return QStringLiteral("/"); }

QString RequestVersionQuery(const QString &versao, const QString &produto, const QString &alias,
                            const QString &guid)
{
    return QStringLiteral("/adm/versao.asp?versao=") + v(versao) + QStringLiteral("&produto=") + v(produto)
           + QStringLiteral("&alias=") + v(alias) + QStringLiteral("&guid=") + v(guid);
}

QString RequestPackage(const QString &produto, const QString &package)
{
    return QStringLiteral("/adm/atualiza/") + v(produto) + u'/' + v(package);
}

QString RequestCompletionReport(const QString &versao, const QString &produto, const QString &guid)
{
    return QStringLiteral("/adm/versao_atualiza_cliente.asp?versao=") + v(versao) + QStringLiteral("&produto=")
           + v(produto) + QStringLiteral("&guid=") + v(guid);
}

QString RequestHistory(const QString &produto, const QString &versao)
{
    // This query names its parameters Produto and Versao with capitals and puts the product first.
    return QStringLiteral("/historico_atualizacoes.asp?Produto=") + v(produto) + QStringLiteral("&Versao=") + v(versao);
}

QString ServiceUrl(const QString &pathAndQuery) { return ts::net::MakeUrl(ts::net::UpdateHost(), pathAndQuery); }

Reply JudgeReply(const QString &reply)
{
    QString upper = reply;
    // Subtracting 32 maps only ASCII a to z to A to Z, so "Nada" becomes "NADA" while other
    // characters stay as they are.
    for (QChar &c : upper)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    if (upper == QLatin1String("NADA"))
        return Reply::Nada;
    if (upper == QLatin1String("SEMPERMISSAO"))
        return Reply::SemPermissao;
    if (upper == QLatin1String("ERRO"))
        return Reply::Erro;
    // An empty reply matches none of the three words and is also judged a package.
    return Reply::Package;
}

QString TrimControls(const QString &text)
{
    qsizetype begin = 0, end = text.size();
    // The 0x20 bound covers the blank, tab, CR and LF; text made only of these returns empty.
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

QString NewVersionOf(const QString &retorno)
{
    const qsizetype a = retorno.indexOf(u'a');
    // For "x_a5.1.zip", the text after the first "a" is "5.1.zip", and removing ".zip" leaves
    // "5.1".
    QString versao = a < 0 ? retorno : retorno.mid(a + 1);
    const qsizetype zip = versao.indexOf(QLatin1String(".zip"));
    if (zip >= 0)
        versao.remove(zip, 4);
    return versao;
}

bool StorableVersion(const QString &versao)
{
    // Both tests must pass: one line only, and reading it back yields the same text.
    return ts::TIniFile::IsSingleLine(versao) && ts::TIniFile::ValueAsRead(versao) == versao;
}

} // namespace ts::update
