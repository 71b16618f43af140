#pragma once
// The conversation with the update service: the requests, the identity of the installation,
// and how a reply is judged.
#include <QString>

namespace ts::update {

// Product name and alias of the recorder.
inline const QString kProduct = QStringLiteral("TEVRASENTRAVVIDEO");
inline const QString kAlias = QStringLiteral("TRSV");

// Paths and queries of the six requests; each value is percent-encoded whole.
QString RequestStartupQuery(const QString &versao, const QString &guid);
QString RequestConnectionTest();
QString RequestVersionQuery(const QString &versao, const QString &produto, const QString &alias,
                            const QString &guid);
QString RequestPackage(const QString &produto, const QString &package);
QString RequestCompletionReport(const QString &versao, const QString &produto, const QString &guid);
QString RequestHistory(const QString &produto, const QString &versao);

// A URL on the update service's host.
QString ServiceUrl(const QString &pathAndQuery);

enum class Reply { Nada, SemPermissao, Erro, Package };

// Upper-cases the letters a to z only and compares the whole text, without trimming, with
// "NADA", "SEMPERMISSAO" and "ERRO" in this order; anything else names a package.
Reply JudgeReply(const QString &reply);

// Removes every character at or below the blank from both ends.
QString TrimControls(const QString &text);

// The new version carried by a package name: the text after its first lower-case "a" (all of
// it when there is none), without the first ".zip".
QString NewVersionOf(const QString &retorno);

// Whether a version can be stored in the settings file and read back unchanged.
bool StorableVersion(const QString &versao);

} // namespace ts::update
