// How long a load (the file read once, twenty keys) and a save (twenty keys, one write) of the
// settings file take as the file grows with lines the programs do not own, up to the size
// ceiling, and how long refusing a file beyond it takes.
#include "inifile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The twenty section and key pairs that each round reads and then writes; each is also written
// into the test file as "[section]" followed by "key=1", so a load finds every one of them.
const char *const kKeys[][2] = {
    {"System", "iVideoAtivo"},       {"System", "iTamanhoVideo"},     {"System", "iSomAtivo"},
    {"System", "iIdioma"},           {"Configuracao", "sAutoGravar"}, {"Configuracao", "iDiasGravar"},
    {"Configuracao", "iTempoGravar"}, {"Configuracao", "sCodec"},     {"Configuracao", "sLocalSalvar"},
    {"Configuracao", "sLocalBackup"}, {"Fonte", "sVideoDevice"},      {"Fonte", "sAudioDevice"},
    {"Fonte", "sVideoSource"},       {"Fonte", "sAudioSource"},       {"Fonte", "iModo"},
    {"Fonte", "iTipoEntrada"},       {"Fonte", "iCanal"},             {"Fonte", "iTamanhoCaptura"},
    {"System", "sVersao"},           {"System", "sGuid"}};

// Converts nanoseconds to milliseconds as a double, which keeps the fractions of a millisecond
// that a whole-millisecond reading would drop.
double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("TevraSentravVideo.ini"));
    std::printf("%12s %10s %10s %10s\n", "file bytes", "load ms", "save ms", "state");
    // Four file sizes: 1 KiB, 100 KiB, 64 bytes under TIniFile::MaxFileSize, and 50 MiB. The
    // "state" column shows whether the loader reached the Loaded state for each.
    for (qint64 size : {qint64(1) << 10, qint64(100) << 10, ts::TIniFile::MaxFileSize - 64, qint64(50) << 20}) {
        QByteArray text;
        for (const auto &k : kKeys)
            text += QByteArray("[") + k[0] + "]\n" + k[1] + "=1\n";
        // Padding lines are added until the size is reached or passed. The truncate then cuts the
        // last line part-way, and a newline closes it, so the file is one byte over the target:
        // 1024 becomes 1025.
        while (text.size() < size)
            text += "; a comment line the programs do not own, kept as it stands\n";
        text.truncate(size);
        text += '\n';
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size())
            return 1;
        f.close();

        constexpr int kRounds = 5;
        double load = 0, save = 0;
        ts::TIniFile::State state = ts::TIniFile::State::Missing;
        for (int r = 0; r < kRounds; ++r) {
            QElapsedTimer t;
            t.start();
            // The load timing covers the constructor's read of the file and all twenty lookups.
            const ts::TIniFile ini(path);
            int sum = 0;
            for (const auto &k : kKeys)
                sum += ini.ReadString(QString::fromLatin1(k[0]), QString::fromLatin1(k[1]), QString()).size();
            load += msSince(t);
            state = ini.FileState();
            if (sum < 0)
                return 1;
            // A refused file skips the save. Its save column then prints 0.00, because "save"
            // stays zero.
            if (state != ts::TIniFile::State::Loaded)
                continue;
            t.restart();
            // A second object on the same path. BeginUpdate and EndUpdate frame the twenty writes,
            // and the whole save is timed. Writing the round number r makes each round store new
            // values.
            ts::TIniFile out(path);
            out.BeginUpdate();
            for (const auto &k : kKeys)
                out.WriteInteger(QString::fromLatin1(k[0]), QString::fromLatin1(k[1]), r);
            out.EndUpdate();
            save += msSince(t);
        }
        // Each figure is the mean of the rounds. The state shown is the one from the last round.
        std::printf("%12lld %10.2f %10.2f %10s\n", static_cast<long long>(text.size()), load / kRounds, save / kRounds,
                    state == ts::TIniFile::State::Loaded ? "read" : "refused");
    }
    return 0;
}
