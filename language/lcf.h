#pragma once
// The language runtime: one process-wide language object that maps a language library (a
// resource-only PE image, "<program>.lcf"), selects one of its languages and, while it lives,
// replaces the process-wide resource-string loader with LcLoadResString.
//
// Library format (all numbers 32-bit little-endian signed, texts UTF-16LE without terminator):
//   RT_RCDATA "LCHEADER" (or "LCHEADE2" when there is no "LCHEADER"):
//     "LCHEADER" | flags (bit 0: string slot = language index + 1) | N | N LCIDs
//     | under "LCHEADE2" only: N code pages
//   RT_RCDATA "<decimal identifier>": one (offset, length) pair per string slot; length < 0
//     means no translation, 0 the empty text.
//   RT_RCDATA "<CLASS NAME>": form texts (see translate.h).
// Every offset and length is checked against its resource: what does not fit counts as no
// translation, and a header that does not hold its LCID (and code-page) table is refused.
#include "pe.h"
#include "resstrings.h"

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>

#include <memory>

namespace ts::lang {

// Called once per language of the library, in table order; 0 stops the enumeration.
using LcEnumProc = int (*)(int lcid, void *userData);

class TLcf {
public:
    // A new object becomes the process-wide instance; destroying it clears that reference,
    // restores the previous resource-string loader and unmaps the library.
    TLcf();
    ~TLcf();
    TLcf(const TLcf &) = delete;
    TLcf &operator=(const TLcf &) = delete;

    // Maps and checks the library, reports its languages through `callback` and selects `lcid`.
    // 1: selected; 0: valid library without that LCID; -1: library refused.
    int Open(const QString &fileName, int lcid, void *userData, LcEnumProc callback);

    // Looks the LCID up in the header (first equal entry wins). Outputs are written only on
    // success; `slot` and `index` only when given.
    bool FindLanguage(int lcid, int *slot, int &codePage, int *index);

    // Makes `replacement` the process-wide resource-string loader until this object ends.
    void InstallPatch(ts::res::Loader replacement);

    // The text of one resource string in the selected language, or the program's own text
    // (at most 1023 UTF-16 code units) when the library has no translation for it.
    QString LoadResString(const ts::res::ResStringRec &rec);

    int CurrentLcid() const { return currentLcid_; }
    int LanguageIndex() const { return languageIndex_; }
    int CodePage() const { return codePage_; }
    const ts::pe::Image *Library() const { return library_.get(); }

private:
    int stringSlot_ = 0;
    int languageIndex_ = 0;
    std::unique_ptr<ts::pe::Image> library_;
    int currentLcid_ = 0;
    int codePage_ = 0;
    bool patched_ = false;
    ts::res::Loader savedLoader_ = nullptr;
    ts::pe::Bytes header_;
    bool headerIsLcheader_ = false;
};

// The process-wide instance, or null when no language is open.
TLcf *LcInstance();

// Frees the process-wide instance (if any): the previous loader is back, the library unmapped.
// Also runs at program end.
void LcFreeInstance();

// Frees the current instance, opens `fileName` with a new one and, on result 1, redirects the
// resource strings to it. On 0 or -1 no instance remains and nothing is redirected.
int LcLoadLanguage(const QString &fileName, int lcid, LcEnumProc callback, void *userData);

// The position in `lcids` (a library's languages in its order) of the language a program starts
// in: the stored position `iIdioma` when it is 0 or more (-1 when no entry stands there), else
// the first entry holding `defaultLcid` (-1 when none), which then becomes `iIdioma`.
int LcStartPosition(const QList<int> &lcids, int &iIdioma, int defaultLcid = 1046);

// The language a program starts in: lists the languages of the library `fileName` through
// `callback`, takes the position LcStartPosition gives for the stored `iIdioma` and opens the
// language at that position. Returns the position; -1 (nothing opened) when no language stands
// there, also when there is no library or it is refused.
int LcOpenStartLanguage(const QString &fileName, int &iIdioma, LcEnumProc callback, void *userData,
                        int defaultLcid = 1046);

// The language the program shows: the open language's LCID, or `defaultLcid` (the programs'
// built-in Brazilian Portuguese) when none is open.
int LcShownLcid(int defaultLcid = 1046);

// The locale of a Windows LCID for dates, month and day names (1046 → pt_BR); the C locale
// when the identifier names no known locale.
QLocale LcLocale(int lcid);

// The replacement resource-string loader installed while a language is open.
QString LcLoadResString(const ts::res::ResStringRec &rec);

// The default ANSI code page of a Windows locale (e.g. 1252 for 1046); 0 when unknown or
// when the locale has none (Unicode-only locales).
int LcLocaleCodePage(int lcid);

// Converts to a Windows code page (0: the system's, UTF-8 here). Characters the code page lacks
// become a best-fit character (the letter without its accent) or the default character "?".
QByteArray LcWideToAnsi(const QString &text, int codePage);

// The locale's display name in `displayLocale` (default: the user's locale), e.g. 1046 →
// "Portuguese (Brazil)"; "<unknown>" when the identifier names no known locale.
QString LcLocaleName(int lcid, const char *displayLocale = nullptr);

} // namespace ts::lang
