// Form translation on libraries built by lcfgen and windres + ld (fixtures/forms.tsv, errors.tsv,
// tocar.rc), applied to small windows made of Qt objects that publish their properties.
#include "classes.h"
#include "forms.h"
#include "lcf.h"
#include "spoil.h"
#include "translate.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace ts::lang;
using ts::classes::EConvertError;
using ts::classes::EListError;
using ts::classes::TCollection;
using ts::classes::TFont;
using ts::classes::TStrings;

// A label whose properties translation reaches by name through the Qt meta-object. Caption counts
// its writes, Bytes receives 8-bit text, Fixed has no WRITE accessor, and Font is a class-typed
// pointer reached on the way to its own properties.
class TTestLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)
    Q_PROPERTY(QByteArray Bytes READ Bytes WRITE SetBytes)
    Q_PROPERTY(QString Fixed READ Fixed)
    Q_PROPERTY(ts::classes::TFont *Font READ Font)
public:
    TTestLabel(QWidget *owner, const char *name, const QString &caption) : QWidget(owner), m_caption(caption)
    {
        setObjectName(QString::fromLatin1(name));
    }
    QString Caption() const { return m_caption; }
    // writes rises on every set, even with an equal value, which lets tests prove that unchanged
    // texts are not written.
    void SetCaption(const QString &c) { m_caption = c; ++writes; }
    QByteArray Bytes() const { return m_bytes; }
    void SetBytes(const QByteArray &b) { m_bytes = b; }
    QString Fixed() const { return QStringLiteral("fixed"); }
    TFont *Font() { return &m_font; }
    int writes = 0;

private:
    QString m_caption;
    QByteArray m_bytes;
    // The font is constructed with the label as its owner.
    TFont m_font{this};
};

// A collection element whose Caption is bound straight to the member, so no setter runs.
class TTestItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Caption MEMBER caption)
public:
    explicit TTestItem(const QString &c) : caption(c) {}
    QString caption;
};

// An intermediate object: key paths go through it to reach a TCollection and a TStrings.
class TGroupProperties : public QObject {
    Q_OBJECT
    Q_PROPERTY(ts::classes::TCollection *Items READ Items)
    Q_PROPERTY(ts::classes::TStrings *Lines READ Lines)
public:
    TCollection *Items() { return &items; }
    TStrings *Lines() { return &lines; }
    TCollection items;
    TStrings lines;
};

class TTestGroup : public QWidget {
    Q_OBJECT
    Q_PROPERTY(TGroupProperties *Properties READ Properties)
public:
    // Starts with two items and two lines named by their index, so a test can tell which entries
    // translation changed.
    explicit TTestGroup(QWidget *owner) : QWidget(owner)
    {
        setObjectName(QStringLiteral("grp"));
        props.items.Add(new TTestItem(QStringLiteral("item 0")));
        props.items.Add(new TTestItem(QStringLiteral("item 1")));
        props.lines.SetLines({QStringLiteral("line 0"), QStringLiteral("line 1")});
    }
    TGroupProperties *Properties() { return &props; }
    QString Item(int i) const { return static_cast<TTestItem *>(props.items.Item(i))->caption; }
    TGroupProperties props;
};

// The window translation is applied to. The object name "frmTeste" and the title "built-in" are
// what keys and checks use. Seven labels start as "orig <name>" and lblSame as "same". Caption
// maps onto the window title, so the title can be set by property name.
class TBaseWindow : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ windowTitle WRITE setWindowTitle)
public:
    TBaseWindow()
    {
        setObjectName(QStringLiteral("frmTeste"));
        setWindowTitle(QStringLiteral("built-in"));
        for (const char *name : {"lblA", "lblB", "lblC", "lblD", "lblNoEnglish", "lblEmpty", "lblReadOnly"})
            labels[name] = new TTestLabel(this, name, QStringLiteral("orig ") + QLatin1String(name));
        labels["lblSame"] = new TTestLabel(this, "lblSame", QStringLiteral("same"));
        group = new TTestGroup(this);
    }
    // QMap::value gives nullptr for a name not in labels, so only the names created in the
    // constructor may be passed.
    QString caption(const char *name) const { return labels.value(name)->Caption(); }
    QMap<QByteArray, TTestLabel *> labels;
    TTestGroup *group;
};

// Each empty subclass only adds a class name, and that name selects the window's own form-text
// resource. TTestWindow's is looked up as TTESTWINDOW; the tests expect none for TOtherWindow.
class TTestWindow : public TBaseWindow {
    Q_OBJECT
};
class TOtherWindow : public TBaseWindow {
    Q_OBJECT
};
class TErrWindow : public TBaseWindow {
    Q_OBJECT
};
class TfrmTocar : public TBaseWindow {
    Q_OBJECT
};

// A window made of the components the programs use, addressed with the keys the programs' own
// translation sources use.
class TFormsWindow : public ts::forms::TForm {
    Q_OBJECT
public:
    // Built with the programs' component builders under the object names their translation keys
    // use. The combo gets three items, so a key aimed at item 2 can be shown to leave the list
    // alone.
    TFormsWindow()
    {
        using namespace ts::forms;
        setObjectName(QStringLiteral("frmGravaVideo"));
        label = MakeMessageLabel(this, "lblSemDispositivoEntradaVideoConfigurado", QStringLiteral("Sem dispositivo"));
        button = Make<TImageButton>(this, "BDesativar");
        combo = Make<TComboBox>(this, "ComboBoxTamanhoVideo");
        combo->addItems({QStringLiteral("p"), QStringLiteral("g"), QStringLiteral("x")});
    }
    ts::forms::TLabel *label;
    ts::forms::TImageButton *button;
    ts::forms::TComboBox *combo;
};

// A window of the programs' form class whose own class has no form-text resource.
class TBareFormsWindow : public ts::forms::TForm {
    Q_OBJECT
};

namespace {
// Builds the path of a compiled fixture library, as in the other test file.
QString Fixture(const char *name) { return QStringLiteral(TS_LANG_FIXTURES "/%1.lcf").arg(QLatin1String(name)); }
}

class TestTranslate : public QObject {
    Q_OBJECT
private slots:
    // Frees the language after every test, so no instance carries over into the next test.
    void cleanup() { LcFreeInstance(); }

    void appliesClassChain_data()
    {
        QTest::addColumn<int>("lcid");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("1046") << 1046 << QStringLiteral("pt");
        QTest::newRow("1033") << 1033 << QStringLiteral("en");
    }
    void appliesClassChain()
    {
        QFETCH(int, lcid);
        QFETCH(QString, suffix);
        QCOMPARE(LcLoadLanguage(Fixture("forms"), lcid, nullptr, nullptr), 1);
        TTestWindow w;
        // true means the window's own class had a form-text resource and it was applied.
        QVERIFY(LcTranslateForm(&w));
        // The window's own title through its own name.
        QCOMPARE(w.windowTitle(), lcid == 1046 ? QStringLiteral("Janela") : QStringLiteral("Window"));
        // Own class over ancestor; ancestor entries the own class does not set.
        QCOMPARE(w.caption("lblA"), "A " + suffix);
        QCOMPARE(w.caption("lblB"), "ancestor " + suffix);
        // No text in this language against the empty text.
        QCOMPARE(w.caption("lblNoEnglish"), lcid == 1046 ? QStringLiteral("só pt") : QStringLiteral("orig lblNoEnglish"));
        // An empty text in the language is written as empty. This differs from lblNoEnglish, where
        // missing English text leaves the original.
        QCOMPARE(w.caption("lblEmpty"), QString());
        // An unchanged value is not written; a read-only property is left alone.
        QCOMPARE(w.labels["lblSame"]->writes, 0);
        QCOMPARE(w.labels["lblReadOnly"]->Fixed(), QStringLiteral("fixed"));
        // Caption(2) on a string property sets it; a class-typed last element changes nothing.
        QCOMPARE(w.caption("lblC"), "C " + suffix);
        // The font name is set through a path that runs through the class-typed Font property.
        QCOMPARE(w.labels["lblC"]->Font()->Name(), "Serif " + suffix);
        // A missing intermediate property and an unknown component change nothing, later entries
        // still apply; a second "-" ends the property path.
        QCOMPARE(w.caption("lblD"), "D " + suffix);
        // Collections and string lists; a line index equal to the count changes nothing.
        QCOMPARE(w.group->Item(0), QStringLiteral("item 0"));
        // Only item 1 has an entry, so item 0 keeps its original text.
        QCOMPARE(w.group->Item(1), "item " + suffix);
        QCOMPARE(w.group->props.lines.Lines(), QStringList({"line " + suffix, "second " + suffix}));
        // An 8-bit property holds the bytes of the language's code page (1252 for both).
        QCOMPARE(w.labels["lblA"]->Bytes(), QByteArray("A\xE7\xE3o"));

        // Translating again writes nothing that already holds its text.
        const int writes = w.labels["lblB"]->writes;
        // A second pass still reports success but makes no further writes.
        QVERIFY(LcTranslateForm(&w));
        QCOMPARE(w.labels["lblB"]->writes, writes);
    }

    void programComponentsByTheirKeys()
    {
        QCOMPARE(LcLoadLanguage(Fixture("forms"), 1033, nullptr, nullptr), 1);
        TFormsWindow w;
        QVERIFY(LcTranslateForm(&w));
        QCOMPARE(w.Caption(), QStringLiteral("Tevra Sentrav Video"));
        QCOMPARE(w.label->Caption(), QStringLiteral("No device"));
        QCOMPARE(w.button->Hint(), QStringLiteral("Stop"));
        // The font entry reaches the button's font family through the same key path.
        QCOMPARE(w.button->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(w.combo->itemText(0), QStringLiteral("Small"));
        QCOMPARE(w.combo->itemText(1), QStringLiteral("Large"));
        // A last element names the property whatever its index: the list itself, left alone.
        QCOMPARE(w.combo->itemText(2), QStringLiteral("x"));
        // The chain above the window's own class, outermost first: TCOMPONENT, TCUSTOMFORM, TFORM.
        QCOMPARE(w.button->Caption(), QStringLiteral("form"));
        QCOMPARE(w.label->Hint(), QStringLiteral("hint"));
    }

    // The forms fixture has entries for the ancestor classes but none for this class itself. The
    // test expects translation to report false and the caption to stay "built-in".
    void ancestorsWithoutOwnClassChangeNothing()
    {
        QCOMPARE(LcLoadLanguage(Fixture("forms"), 1033, nullptr, nullptr), 1);
        TBareFormsWindow w;
        w.setObjectName(QStringLiteral("frmGravaVideo"));
        w.SetCaption(QStringLiteral("built-in"));
        QVERIFY(!LcTranslateForm(&w));
        QCOMPARE(w.Caption(), QStringLiteral("built-in"));
    }

    void ownClassWithoutResourceChangesNothing()
    {
        QCOMPARE(LcLoadLanguage(Fixture("forms"), 1046, nullptr, nullptr), 1);
        TOtherWindow w;
        QVERIFY(!LcTranslateForm(&w));
        QCOMPARE(w.caption("lblB"), QStringLiteral("orig lblB"));
        QCOMPARE(w.windowTitle(), QStringLiteral("built-in"));
    }

    // Translation reports false with no library open, and still false after a load that returned 0
    // because 3082 is absent.
    void noLanguageOpen()
    {
        TTestWindow w;
        QVERIFY(!LcTranslateForm(&w));
        QCOMPARE(LcLoadLanguage(Fixture("forms"), 3082, nullptr, nullptr), 0);
        QVERIFY(!LcTranslateForm(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("built-in"));
    }

    void tocarExample()
    {
        QCOMPARE(LcLoadLanguage(Fixture("tocar"), 1046, nullptr, nullptr), 1);
        TfrmTocar w;
        // The object name is set to frmTocar before translating; the base window's default name is
        // frmTeste.
        w.setObjectName(QStringLiteral("frmTocar"));
        QVERIFY(LcTranslateForm(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Video"));
    }

    // Each language of the errors fixture holds one bad entry. convert says which exception is
    // expected: EConvertError when true, EListError when false.
    void errorsEndTranslationAtTheirEntry_data()
    {
        QTest::addColumn<int>("lcid");
        QTest::addColumn<bool>("convert");
        QTest::newRow("index not an integer") << 1046 << true;
        QTest::newRow("item outside the collection") << 1033 << false;
        QTest::newRow("index cut by the key's second \"-\"") << 3082 << true;
    }
    void errorsEndTranslationAtTheirEntry()
    {
        QFETCH(int, lcid);
        QFETCH(bool, convert);
        QCOMPARE(LcLoadLanguage(Fixture("errors"), lcid, nullptr, nullptr), 1);
        TErrWindow w;
        bool convertError = false, listError = false;
        try {
            // The exception leaves LcTranslateForm. The lblA entry still holds "applied", while
            // the group's items and lines must keep their original texts.
            LcTranslateForm(&w);
        } catch (const EConvertError &e) {
            convertError = true;
        } catch (const EListError &) {
            listError = true;
        }
        QCOMPARE(convertError, convert);
        QCOMPARE(listError, !convert);
        QCOMPARE(w.caption("lblA"), QStringLiteral("applied"));
        QCOMPARE(w.group->Item(0), QStringLiteral("item 0"));
        QCOMPARE(w.group->props.lines.Lines(), QStringList({"line 0", "line 1"}));
    }

    void tokensAndElements()
    {
        QList<QByteArray> pieces;
        for (const QByteArray &text : {QByteArray("a-b-c"), QByteArray("a--b"), QByteArray("a-"), QByteArray("abc")}) {
            // position starts at 1, and the loop ends once LcNextToken leaves it at 0 or below.
            // "a--b" gives an empty middle token, while "a-" gives only "a".
            int position = 1;
            QByteArray joined;
            while (position > 0)
                joined += "[" + LcNextToken(text, '-', position) + "]";
            pieces << joined;
        }
        QCOMPARE(pieces, QList<QByteArray>({"[a][b][c]", "[a][][b]", "[a]", "[abc]"}));

        struct Case {
            QByteArray element, name;
            ElementKind kind;
            int index;
        };
        // <n> marks an item index and (n) a line index, and text after the bracket is dropped. In
        // "A(1)<2>" only <2> is taken as the index, so the name keeps "(1)". "Items<3" shows that
        // a missing closing bracket is accepted.
        const Case cases[] = {{"Caption", "Caption", ElementKind::None, 0},
                              {"Items<1>", "Items", ElementKind::Item, 1},
                              {"Strings(12)tail", "Strings", ElementKind::Line, 12},
                              {"A(1)<2>", "A(1)", ElementKind::Item, 2},
                              {"Items<3", "Items", ElementKind::Item, 3}};
        for (const Case &c : cases) {
            QByteArray name;
            ElementKind kind = ElementKind::None;
            int index = -1;
            LcParseElement(c.element, name, kind, index);
            QCOMPARE(name, c.name);
            QVERIFY(kind == c.kind);
            QCOMPARE(index, c.index);
        }
        // An empty or non-numeric index raises EConvertError.
        for (const QByteArray &bad : {QByteArray("X<>"), QByteArray("X(a)")}) {
            QByteArray name;
            ElementKind kind;
            int index;
            bool raised = false;
            try {
                LcParseElement(bad, name, kind, index);
            } catch (const EConvertError &) {
                raised = true;
            }
            QVERIFY2(raised, bad.constData());
        }
    }

    void damagedFormResourcesNeverCrash()
    {
        QFile f(Fixture("forms"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray full = f.readAll();
        auto image = ts::pe::Image::FromBytes(ts::pe::Bytes(reinterpret_cast<const std::uint8_t *>(full.constData()), std::size_t(full.size())));
        // The window's form-text resource is named by its class name in upper case.
        const auto form = image->FindResource(ts::pe::RT_RCDATA, "TTESTWINDOW");
        QVERIFY(form);
        const qsizetype start = reinterpret_cast<const char *>(form->data()) - full.constData();
        QTemporaryDir dir;
        const QString path = dir.filePath("damaged.lcf");
        // Each 4-byte word of that resource is spoiled with three values. The library must still
        // open with 1, and translating must either finish or throw std::runtime_error, never
        // crash.
        ForEachSpoiledWord(full, start, start + qsizetype(form->size()), {0xFFFFFFFFu, 0x7FFFFFF0u, 0x00001000u}, path,
                           [&]() {
                               QCOMPARE(LcLoadLanguage(path, 1033, nullptr, nullptr), 1);
                               TTestWindow w;
                               try {
                                   LcTranslateForm(&w);
                               } catch (const std::runtime_error &) {
                                   // a damaged key may read as a bad index: reported, not a crash
                               }
                           });
    }
};

// The windows under test are widgets, so this test needs a full QApplication rather than a
// GUI-less one.
QTEST_MAIN(TestTranslate)
#include "test_translate.moc"
