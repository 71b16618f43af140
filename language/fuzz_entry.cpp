/*
 * Writes the input into an anonymous in-memory file and opens it by its /proc/self/fd path as a
 * language library, once per LCID. After each load with result 1, it fetches four resource strings
 * through the redirected loader and translates a freshly built test window. The last instance is
 * freed before the descriptor is closed, and the result is always 0.
 */
#include "fuzz_entry.h"

#include "classes.h"
#include "lcf.h"
#include "translate.h"

#include <QString>

#include <sys/mman.h>
#include <unistd.h>

namespace ts::lang {
namespace {

// A window with a text, a string list and a collection, named like the test windows.
class TTestWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Caption MEMBER caption)
    Q_PROPERTY(ts::classes::TStrings *Lines READ Lines)
    Q_PROPERTY(ts::classes::TCollection *Items READ Items)
public:
    TTestWindow()
    {
        setObjectName(QStringLiteral("frmTeste"));
        lines.SetLines({QStringLiteral("a"), QStringLiteral("b")});
        // The int constructor builds bare objects, so the child and the item do not recurse into
        // this constructor; the child is deleted with the window as its QObject parent.
        auto *item = new TTestWindow(0);
        item->setObjectName(QStringLiteral("lblA"));
        item->setParent(this);
        items.Add(new TTestWindow(0));
    }
    explicit TTestWindow(int) {}
    ts::classes::TStrings *Lines() { return &lines; }
    ts::classes::TCollection *Items() { return &items; }
    QString caption;
    ts::classes::TStrings lines;
    ts::classes::TCollection items;
};

} // namespace

int FuzzLanguageLibrary(const std::uint8_t *data, std::size_t size)
{
    const int fd = memfd_create("lcf", 0);
    if (fd < 0)
        return 0;
    if (write(fd, data, size) == ssize_t(size)) {
        const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
        for (int lcid : {1046, 1033}) {
            if (LcLoadLanguage(path, lcid, [](int, void *) { return 1; }, nullptr) != 1)
                continue;
            for (int id : {65200, 65201, 65202, 65203})
                (void)ts::res::LoadResString(id);
            TTestWindow window;
            try {
                LcTranslateForm(&window);
            } catch (const std::runtime_error &) {
                // bad indexes in keys are reported this way
            }
        }
        LcFreeInstance();
    }
    close(fd);
    return 0;
}

} // namespace ts::lang

#include "fuzz_entry.moc"
