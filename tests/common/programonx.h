#pragma once
// A program run on a private X server of its own, its windows found and answered through that
// server with xdotool, as an operator would.
#include "xvfb.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <functional>

class ProgramOnX {
public:
    ProgramOnX()
    {
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert("DISPLAY", m_x.Display());
        m_env.insert("QT_QPA_PLATFORM", "xcb");
        m_env.insert("LANG", "C.UTF-8");
    }

    ~ProgramOnX()
    {
        for (QProcess *p : {&m_tray, &m_wm}) {
            p->terminate();
            p->waitForFinished(5000);
        }
    }

    // A desktop on the display: a window manager (openbox) and a notification area (trayer).
    // Empty when both run; else why not.
    QString StartDesktop()
    {
        for (const char *tool : {"openbox", "trayer"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("%1 is needed for a desktop (tools/setup.sh installs it)").arg(tool);
        m_wm.setProcessEnvironment(m_env);
        m_wm.start(QStringLiteral("openbox"), {});
        QByteArray out;
        if (!m_wm.waitForStarted() || !QTest::qWaitFor([&]() { return Xdo({"get_num_desktops"}, &out) && out.toInt() > 0; }, 15000))
            return QStringLiteral("the window manager did not start");
        m_tray.setProcessEnvironment(m_env);
        m_tray.start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24"});
        if (!m_tray.waitForStarted()
            || !QTest::qWaitFor([&]() { return Xdo({"search", "--onlyvisible", "--class", "trayer"}); }, 15000))
            return QStringLiteral("the notification area did not start");
        return {};
    }

    // Why the program cannot be run on X here; empty when it can.
    QString Missing() const
    {
        if (QStandardPaths::findExecutable("xdotool").isEmpty())
            return QStringLiteral("xdotool is needed to answer the program's windows");
        if (!m_x.IsRunning())
            return QStringLiteral("Xvfb is needed to show the program's windows");
        return {};
    }

    // The environment the program and xdotool run in (DISPLAY of the private server).
    QProcessEnvironment &Env() { return m_env; }

    // Runs xdotool; false when it fails. What it prints goes to `out`.
    bool Xdo(const QStringList &args, QByteArray *out = nullptr) const
    {
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QStringLiteral("xdotool"), args);
        const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out)
            *out = p.readAllStandardOutput();
        return ok;
    }

    struct Window {
        QByteArray id;
        QPoint at;
        qint64 width = 0, height = 0;
    };
    // The mapped windows whose title matches `title` (a regular expression).
    QList<Window> Visible(const QString &title) const
    {
        QList<Window> found;
        QByteArray ids;
        Xdo({"search", "--onlyvisible", "--name", title}, &ids);
        for (const QByteArray &id : ids.simplified().split(' ')) {
            QByteArray geometry;
            if (id.isEmpty() || !Xdo({"getwindowgeometry", "--shell", id}, &geometry))
                continue;
            Window w{id, {}, 0, 0};
            for (const QByteArray &line : geometry.split('\n')) {
                const QByteArray value = line.mid(line.indexOf('=') + 1);
                if (line.startsWith("X="))
                    w.at.setX(value.toInt());
                if (line.startsWith("Y="))
                    w.at.setY(value.toInt());
                if (line.startsWith("WIDTH="))
                    w.width = value.toLongLong();
                if (line.startsWith("HEIGHT="))
                    w.height = value.toLongLong();
            }
            found.append(w);
        }
        return found;
    }

    // Presses `key` in a box of that title (a box shares its title with the main window; of the
    // windows of that title, the boxes are those less than 300 pixels high) until `answered`
    // says the program went on. Windows come and go meanwhile, so a search or a key press that
    // misses is tried again.
    bool Answer(const QString &title, const std::function<bool()> &answered,
                const QString &key = QStringLiteral("Return"), int ms = 60000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            if (answered())
                return true;
            for (const Window &w : Visible(title))
                if (w.height < 300) {
                    if (Xdo({"windowfocus", "--sync", w.id}))
                        Xdo({"key", key});
                    break;
                }
            QTest::qWait(300);
        }
        return answered();
    }

    // Whether a box of that title is mapped.
    bool BoxShown(const QString &title) const
    {
        for (const Window &w : Visible(title))
            if (w.height < 300)
                return true;
        return false;
    }

    // Clicks the left button at `at`, relative to the first mapped window of that title.
    bool Click(const QString &title, QPoint at) const
    {
        const QList<Window> found = Visible(title);
        if (found.isEmpty())
            return false;
        return Xdo({"mousemove", "--sync", QString::number(found[0].at.x() + at.x()), QString::number(found[0].at.y() + at.y())})
               && Xdo({"click", "1"});
    }

private:
    PrivateXServer m_x;
    QProcessEnvironment m_env;
    QProcess m_wm, m_tray;
};
