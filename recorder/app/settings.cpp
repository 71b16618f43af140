// The settings file: defaults, load into the live and pending settings, save.
#include "frmgravavideo.h"

#include "application.h"
#include "dialogs.h"
#include "inifile.h"
#include "logging.h"
#include "resstrings.h"

#include <QFileInfo>
#include <variant>

using ts::forms::MB_ICONWARNING;

namespace {

using LiveInt = int TfrmGravaVideo::*;
using LiveText = QString TfrmGravaVideo::*;
using PendingInt = int TPendingSettings::*;
using PendingText = QString TPendingSettings::*;

// One key of the settings file. The alternative held in live decides whether it is read and
// written as an integer (with defInt) or as text (with defText). A key with a pending member takes
// its saved value from TPendingSettings; one without takes it from the window. The pending
// alternative must be of the same kind as live, because the code reaches the live member through
// std::get of the matching type.
struct Key {
    const char *section;
    const char *name;
    std::variant<LiveInt, LiveText> live;
    std::variant<std::monostate, PendingInt, PendingText> pending; // none: live only
    int defInt;
    const char *defText;
};

// Every key of the file, in the order in which it is written.
const Key kKeys[] = {
    {"System", "iVideoAtivo", &TfrmGravaVideo::iVideoAtivo, {}, 1, nullptr},
    {"System", "iTamanhoVideo", &TfrmGravaVideo::iTamanhoVideo, {}, 0, nullptr},
    {"System", "iSomAtivo", &TfrmGravaVideo::iSomAtivo, {}, 1, nullptr},
    {"System", "iIdioma", &TfrmGravaVideo::iIdioma, {}, -1, nullptr},
    {"Configuracao", "sAutoGravar", &TfrmGravaVideo::sAutoGravar, &TPendingSettings::sAutoGravar, 0, "N"},
    {"Configuracao", "iDiasGravar", &TfrmGravaVideo::iDiasGravar, &TPendingSettings::iDiasGravar, 30, nullptr},
    {"Configuracao", "iTempoGravar", &TfrmGravaVideo::iTempoGravar, &TPendingSettings::iTempoGravar, 10, nullptr},
    {"Configuracao", "sCodec", &TfrmGravaVideo::sCodec, &TPendingSettings::sCodec, 0, ""},
    {"Configuracao", "sLocalSalvar", &TfrmGravaVideo::sLocalSalvar, &TPendingSettings::sLocalSalvar, 0, ""},
    {"Configuracao", "sLocalBackup", &TfrmGravaVideo::sLocalBackup, &TPendingSettings::sLocalBackup, 0, ""},
    {"Fonte", "sVideoDevice", &TfrmGravaVideo::sVideoDevice, &TPendingSettings::sVideoDevice, 0, ""},
    {"Fonte", "sAudioDevice", &TfrmGravaVideo::sAudioDevice, &TPendingSettings::sAudioDevice, 0, ""},
    {"Fonte", "sVideoSource", &TfrmGravaVideo::sVideoSource, &TPendingSettings::sVideoSource, 0, ""},
    {"Fonte", "sAudioSource", &TfrmGravaVideo::sAudioSource, &TPendingSettings::sAudioSource, 0, ""},
    {"Fonte", "iModo", &TfrmGravaVideo::iModo, &TPendingSettings::iModo, 0, nullptr},
    {"Fonte", "iTipoEntrada", &TfrmGravaVideo::iTipoEntrada, &TPendingSettings::iTipoEntrada, 0, nullptr},
    {"Fonte", "iCanal", &TfrmGravaVideo::iCanal, &TPendingSettings::iCanal, 0, nullptr},
    {"Fonte", "iTamanhoCaptura", &TfrmGravaVideo::iTamanhoCaptura, &TPendingSettings::iTamanhoCaptura, 0, nullptr},
    {"System", "sVersao", &TfrmGravaVideo::sVersao, {}, 0, ""},
    {"System", "sGuid", &TfrmGravaVideo::sGuid, {}, 0, ""},
};

// Section names, key names and text defaults are plain ASCII literals, turned into QString by
// Latin-1.
QString s(const char *text) { return QString::fromLatin1(text); }

} // namespace

// Writes every key with its default, but only when no settings file exists. An existing file is
// never rewritten here, even if keys are missing from it; those keys fall back to their defaults
// when read.
void TfrmGravaVideo::CriarConfiguracaoPadrao()
{
    if (QFileInfo::exists(SettingsFileName()))
        return;
    ts::TIniFile ini(SettingsFileName());
    ini.BeginUpdate();
    for (const Key &k : kKeys) {
        if (std::holds_alternative<LiveInt>(k.live))
            ini.WriteInteger(s(k.section), s(k.name), k.defInt);
        else
            ini.WriteString(s(k.section), s(k.name), s(k.defText));
    }
    ini.EndUpdate();
}

void TfrmGravaVideo::CarregarConfiguracao()
{
    // Runs first so that a first start has a file to read.
    CriarConfiguracaoPadrao();
    // One read of the file for the whole load. A file that is refused (not a regular file, too
    // large, unreadable) is said once and left alone: this run uses the defaults.
    const ts::TIniFile ini(SettingsFileName());
    // m_settingsRefused keeps a repeated load from logging the refusal again. The identifier and
    // detail are kept for AvisarConfiguracaoRecusada. The box is shown at once only if the
    // language has already been applied.
    if (ini.FileState() == ts::TIniFile::State::Refused && !m_settingsRefused) {
        m_settingsRefused = true;
        qCWarning(lcSettings).noquote() << ini.RefusalMessage();
        m_recusaIdentificador = ini.RefusalIdentifier();
        m_recusaDetalhe = ini.RefusalDetail();
        if (m_idiomaAplicado)
            AvisarConfiguracaoRecusada();
    }
    // Each member is filled from the file, or from the key's default when the file has no value.
    // For example, a file without iTempoGravar gives 10.
    for (const Key &k : kKeys) {
        if (auto *m = std::get_if<LiveInt>(&k.live))
            this->*(*m) = ini.ReadInteger(s(k.section), s(k.name), k.defInt);
        else
            this->*std::get<LiveText>(k.live) = ini.ReadString(s(k.section), s(k.name), s(k.defText));
    }
    // Runs after the read so that the page's pending settings start from the values just loaded.
    // Keys without a pending member (iVideoAtivo, iIdioma, sGuid and the others) stay live only.
    for (const Key &k : kKeys) {
        if (auto *p = std::get_if<PendingInt>(&k.pending))
            ConfiguracaoPendente.*(*p) = this->*std::get<LiveInt>(k.live);
        else if (auto *t = std::get_if<PendingText>(&k.pending))
            ConfiguracaoPendente.*(*t) = this->*std::get<LiveText>(k.live);
    }
}

// Picks the window's label for one of the three refusal identifiers and puts the settings file
// name in place of each "%s". A non-empty detail is added, translated, in parentheses: detail "d"
// gives "caption (translated d)". Any other identifier gives an empty text, for which the caller
// shows no box.
QString TfrmGravaVideo::MensagemRecusa(int identificador, const QString &detalhe) const
{
    TLabel *text = nullptr;
    switch (identificador) {
    case ts::res::SIniNotRegular: text = lblArquivoConfiguracaoNaoComum; break;
    case ts::res::SIniTooLarge: text = lblArquivoConfiguracaoGrande; break;
    case ts::res::SIniUnreadable: text = lblArquivoConfiguracaoIlegivel; break;
    default: return QString();
    }
    QString message = text->Caption();
    message.replace(QLatin1String("%s"), SettingsFileName());
    if (!detalhe.isEmpty())
        message += QStringLiteral(" (") + TranslateReason(detalhe) + u')';
    return message;
}

void TfrmGravaVideo::AvisarConfiguracaoRecusada()
{
    const QString message = MensagemRecusa(m_recusaIdentificador, m_recusaDetalhe);
    // Cleared once the text is built, so the stored refusal is not reused.
    m_recusaIdentificador = 0;
    if (!message.isEmpty())
        ts::forms::MessageBox(this, message, MessageTitle, MB_ICONWARNING);
}

// Keys with a pending member are written from ConfiguracaoPendente, which is what the settings
// page edits. All other keys are written back from the live members, so the language, version and
// identifier keep what the window holds. The pending branch is tested first, so a key that has
// both is always written from the pending settings.
void TfrmGravaVideo::SalvarConfiguracao()
{
    ts::TIniFile ini(SettingsFileName());
    if (ini.FileState() == ts::TIniFile::State::Refused) {
        // A refused file is left as it is. The end of the program says nothing more (the
        // operator was told at the start, or the log says it now); a save of the page says it
        // in the window's language, and ends there.
        qCWarning(lcSettings).noquote() << ini.RefusalMessage();
        // At the program's end the log line is the only report, and nothing is written.
        if (m_destroyed)
            return;
        ts::forms::MessageBox(this, MensagemRecusa(ini.RefusalIdentifier(), ini.RefusalDetail()), MessageTitle,
                              MB_ICONWARNING);
        ts::forms::Abort();
    }
    ini.BeginUpdate();
    for (const Key &k : kKeys) {
        if (auto *p = std::get_if<PendingInt>(&k.pending))
            ini.WriteInteger(s(k.section), s(k.name), ConfiguracaoPendente.*(*p));
        else if (auto *t = std::get_if<PendingText>(&k.pending))
            ini.WriteString(s(k.section), s(k.name), ConfiguracaoPendente.*(*t));
        else if (auto *m = std::get_if<LiveInt>(&k.live))
            ini.WriteInteger(s(k.section), s(k.name), this->*(*m));
        else
            ini.WriteString(s(k.section), s(k.name), this->*std::get<LiveText>(k.live));
    }
    ini.EndUpdate();
}
