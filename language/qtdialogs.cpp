/*
 * Keeps at most one Qt translator installed by this code: each call first removes and frees the
 * previous one, then loads qtbase for the shown language from Qt's translations folder.
 */
#include "qtdialogs.h"

#include "lcf.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QTranslator>

#include <memory>

namespace ts::lang {

namespace {
Q_LOGGING_CATEGORY(lcQtDialogs, "ts.language", QtInfoMsg)
} // namespace

bool TranslateQtDialogs()
{
    static std::unique_ptr<QTranslator> installed;  // main thread only
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    const QLocale locale = LcLocale(LcShownLcid());
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translation = std::make_unique<QTranslator>();
    if (!translation->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        qCInfo(lcQtDialogs).noquote() << "no Qt translation for" << locale.name() << "in" << folder;
        return false;
    }
    QCoreApplication::installTranslator(translation.get());
    // QCoreApplication does not own an installed translator, so the static keeps it alive while it
    // is installed; after a failed load the old one is already gone.
    installed = std::move(translation);
    return true;
}

} // namespace ts::lang
