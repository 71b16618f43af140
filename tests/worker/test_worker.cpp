// The worker thread and the named threads: order, names as the system shows them, a failing job
// reported once through the standard failure report while the thread goes on, and the end of the
// owner joining the thread.
#include "application.h"
#include "dialogs.h"
#include "namedthread.h"
#include "serialworker.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

using namespace ts::forms;

namespace {
// The names of this process's threads, as `top -H` and /proc show them.
QStringList ThreadNames()
{
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    return names;
}

struct Boxes {
    QStringList texts;
    MessageBoxHook previous;
    Boxes()
    {
        previous = SetMessageBoxHook([this](const QString &text, const QString &title, unsigned flags) {
            texts << title + QStringLiteral(" | ") + text + QStringLiteral(" | ") + QString::number(flags);
            return int(IDOK);
        });
    }
    ~Boxes() { SetMessageBoxHook(std::move(previous)); }
};
} // namespace

class TestWorker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TApplication::SetTitle(QStringLiteral("Worker test")); }

    void runsInOrderOnItsNamedThread()
    {
        std::vector<int> order;
        std::string seen;
        long tid = 0;
        QStringList whileRunning;
        {
            SerialWorker worker("ts-test-order");
            std::atomic<bool> started{false}, release{false};
            worker.Post([&]() {
                seen = ts::ThisThreadName();
                tid = long(syscall(SYS_gettid));
                started = true;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            for (int i = 0; i < 5; ++i)
                worker.Post([&order, i]() { order.push_back(i); });
            while (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // As another thread sees it.
            whileRunning = ThreadNames();
            release = true;
            worker.WaitIdle();
            QCOMPARE(worker.Name(), std::string("ts-test-order"));
        }
        QCOMPARE(order, (std::vector<int>{0, 1, 2, 3, 4}));
        QCOMPARE(seen, std::string("ts-test-order"));
        QVERIFY(tid != long(syscall(SYS_gettid)));
        QVERIFY2(whileRunning.contains(QStringLiteral("ts-test-order")), qPrintable(whileRunning.join(u',')));
        // Gone with its owner: joined, not left behind. The kernel wakes the joiner a moment before
        // it removes the task's entry, so the entry is given that moment.
        QTRY_VERIFY_WITH_TIMEOUT(!ThreadNames().contains(QStringLiteral("ts-test-order")), 1000);
    }

    // A worker told to run what is posted before it ends (closing files) runs every job, even
    // those posted behind a slow one; the default drops the jobs not begun.
    void theEndRunsOrDropsWhatIsPosted()
    {
        for (const auto atEnd : {SerialWorker::AtEnd::RunPending, SerialWorker::AtEnd::DropPending}) {
            std::atomic<int> ran{0};
            std::atomic<bool> started{false};
            {
                SerialWorker worker("ts-test-end", false, atEnd);
                worker.Post([&]() {
                    started = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    ++ran;
                });
                for (int i = 0; i < 3; ++i)
                    worker.Post([&]() { ++ran; });
                while (!started)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                QVERIFY(!worker.WaitIdle(std::chrono::milliseconds(10)));
            }
            QCOMPARE(ran.load(), atEnd == SerialWorker::AtEnd::RunPending ? 4 : 1);
        }
    }

    void longNamesAreCutToTheKernelsLimit()
    {
        std::string seen;
        {
            SerialWorker worker("ts-a-name-longer-than-fifteen");
            worker.Post([&]() { seen = ts::ThisThreadName(); });
            worker.WaitIdle();
        }
        QCOMPARE(seen, std::string("ts-a-name-longe"));
        SerialWorker unnamed;
        QCOMPARE(unnamed.Name(), std::string("ts-worker"));
    }

    // A job (or a named thread's work) that fails is reported once, in the standard report's box
    // on the main thread and one log line, and the worker goes on with the next job.
    void failureIsReportedOnceAndTheWorkGoesOn_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("onWorker");
        QTest::newRow("std::exception, worker") << 0 << QStringLiteral("disk on fire") << true;
        QTest::newRow("the program's own failure, worker") << 1 << QStringLiteral("Arquivo inválido") << true;
        QTest::newRow("anything else, worker") << 2 << QStringLiteral("Unknown error") << true;
        QTest::newRow("silent abort, worker") << 3 << QString() << true;
        QTest::newRow("std::exception, named thread") << 0 << QStringLiteral("disk on fire") << false;
        QTest::newRow("silent abort, named thread") << 3 << QString() << false;
    }
    void failureIsReportedOnceAndTheWorkGoesOn()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, onWorker);
        Boxes boxes;
        const auto fail = [kind]() {
            switch (kind) {
            case 0: throw std::runtime_error("disk on fire");
            case 1: throw Exception(QStringLiteral("Arquivo inválido"));
            case 2: throw 42;
            default: Abort();
            }
        };
        const char *thread = onWorker ? "ts-test-fail" : "ts-test-thread";
        if (!text.isNull())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("a job on the thread %1 failed: %2")
                                                              .arg(QLatin1String(thread), text)));
        bool after = false;
        if (onWorker) {
            SerialWorker worker(thread);
            worker.Post(fail);
            worker.Post([&after]() { after = true; });
            worker.WaitIdle();
        } else {
            std::thread t = ts::StartNamedThread(thread, fail);
            t.join();
            after = true;
        }
        QVERIFY(after);
        // The box comes on the main thread, once the event loop runs.
        if (text.isNull()) {
            QTest::qWait(50);
            QCOMPARE(boxes.texts, QStringList());
        } else {
            QTRY_COMPARE(boxes.texts.size(), 1);
            QCOMPARE(boxes.texts.first(), QStringLiteral("Worker test | %1 | %2").arg(text).arg(int(MB_ICONHAND)));
            QTest::qWait(50);
            QCOMPARE(boxes.texts.size(), 1);
        }
    }

    // The end of the owner drops the jobs not begun and waits for the one running, which sees
    // Stopping and ends early.
    void destructionJoinsTheJobUnderWay()
    {
        std::atomic<bool> started{false}, sawStopping{false};
        std::atomic<int> dropped{0};
        {
            SerialWorker worker("ts-test-stop");
            worker.Post([&]() {
                started = true;
                while (!worker.Stopping())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                sawStopping = true;
            });
            for (int i = 0; i < 3; ++i)
                worker.Post([&dropped]() { ++dropped; });
            worker.PostAfter(std::chrono::milliseconds(0), [&dropped]() { ++dropped; });
            while (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QVERIFY(sawStopping);
        QCOMPARE(dropped.load(), 0);
    }

    // A job posted for later does not hold WaitIdle and then takes its turn.
    void laterJobsRunWhenDue()
    {
        SerialWorker worker("ts-test-later");
        std::mutex m;
        QStringList order;
        const auto note = [&](const char *what) {
            std::lock_guard lock(m);
            order << QLatin1String(what);
        };
        worker.PostAfter(std::chrono::milliseconds(100), [&]() { note("later"); });
        worker.Post([&]() { note("now"); });
        worker.WaitIdle();
        QTRY_COMPARE(([&]() { std::lock_guard lock(m); return order; }()),
                     (QStringList{QStringLiteral("now"), QStringLiteral("later")}));
    }
};

// The program's application object, which routes a thread's failure to the standard report.
int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    TestWorker test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_worker.moc"
