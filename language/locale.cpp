// Locale names, default ANSI code pages and code-page conversion, on ICU.
#include "lcf.h"

#include <unicode/ucnv.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>

#include <cstring>
#include <memory>
#include <string>

namespace ts::lang {
namespace {

// The ICU locale of a Windows LCID ("pt_BR" for 1046); empty when there is none.
std::string LocaleOf(int lcid)
{
    if (lcid <= 0)
        return {};
    char buffer[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    // The name is refused when ICU fails, returns nothing, fills the whole buffer with no room
    // left for the terminator, or gives the root locale, which names no language.
    const int32_t n = uloc_getLocaleForLCID(uint32_t(lcid), buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || n <= 0 || n >= int32_t(sizeof buffer) || std::strcmp(buffer, "root") == 0)
        return {};
    return std::string(buffer, std::size_t(n));
}

// Runs one uloc_get* accessor on a locale name: "zh_Hant_TW" gives language "zh", script "Hant"
// and country "TW"; the result is empty on error.
std::string Part(const std::string &locale, int32_t (*get)(const char *, char *, int32_t, UErrorCode *))
{
    char buffer[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    get(locale.c_str(), buffer, sizeof buffer, &status);
    return U_SUCCESS(status) ? std::string(buffer) : std::string();
}

bool OneOf(const std::string &value, std::initializer_list<const char *> list)
{
    for (const char *item : list)
        if (value == item)
            return true;
    return false;
}

struct ConverterDeleter {
    void operator()(UConverter *c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterDeleter>;

Converter OpenConverter(int codePage)
{
    // Code pages 0 and 65001 both open UTF-8. Other numbers try "windows-N", "cpN" and "ibm-N" in
    // turn; the first name ICU accepts wins, and the result is null when none does.
    if (codePage == 0 || codePage == 65001)
        codePage = 0;
    const std::string number = std::to_string(codePage);
    const std::string names[] = {codePage == 0 ? "UTF-8" : "windows-" + number, "cp" + number, "ibm-" + number};
    for (const std::string &name : names) {
        UErrorCode status = U_ZERO_ERROR;
        Converter c(ucnv_open(name.c_str(), &status));
        if (c && U_SUCCESS(status))
            return c;
    }
    return nullptr;
}

// The strict converter stops on the first unmappable character, so success means this one
// character (one or two code units, at most 16 bytes) exists in the code page; the reset clears
// the state left by the previous test.
bool Convertible(UConverter *strict, const UChar *units, int32_t length)
{
    char out[16];
    UErrorCode status = U_ZERO_ERROR;
    ucnv_resetFromUnicode(strict);
    ucnv_fromUChars(strict, out, sizeof out, units, length, &status);
    return U_SUCCESS(status);
}

} // namespace

int LcLocaleCodePage(int lcid)
{
    const std::string locale = LocaleOf(lcid);
    if (locale.empty())
        return 0;
    const std::string lang = Part(locale, uloc_getLanguage);
    const std::string script = Part(locale, uloc_getScript);
    const std::string country = Part(locale, uloc_getCountry);
    if (lang == "ja")
        return 932;
    if (lang == "ko")
        return 949;
    // Traditional Chinese, by script or by region TW, HK or MO, gives 950; other Chinese gives
    // 936.
    if (lang == "zh")
        return (script == "Hant" || OneOf(country, {"TW", "HK", "MO"})) ? 950 : 936;
    if (lang == "th")
        return 874;
    if (lang == "vi")
        return 1258;
    if (lang == "el")
        return 1253;
    if (OneOf(lang, {"he", "iw", "yi"}))
        return 1255;
    if (OneOf(lang, {"ar", "fa", "ur"}))
        return 1256;
    if (OneOf(lang, {"et", "lv", "lt"}))
        return 1257;
    // The Cyrillic-script test must come before the plain lists below: "sr_Cyrl_RS" gives 1251
    // here, while "sr_Latn_RS" falls through to 1250 and Latin "az" or "uz" to 1254.
    if (OneOf(lang, {"sr", "bs", "uz", "az"}) && script == "Cyrl")
        return 1251;
    if (OneOf(lang, {"ru", "uk", "bg", "be", "mk", "kk", "ky", "tt", "mn", "ba", "sah", "tg"}))
        return 1251;
    if (OneOf(lang, {"tr", "az", "uz"}))
        return 1254;
    if (OneOf(lang, {"cs", "hu", "pl", "ro", "hr", "sk", "sl", "sq", "sr", "bs", "hsb", "dsb"}))
        return 1250;
    // Locales Windows keeps in Unicode only report no ANSI code page.
    if (OneOf(lang, {"hi", "bn", "pa", "gu", "or", "ta", "te", "kn", "ml", "as", "mr", "sa", "hy",
                     "ka", "ne", "si", "km", "lo", "am", "bo", "dv", "syr", "iu", "kok"}))
        return 0;
    // Every language not matched above gets 1252.
    return 1252;
}

QByteArray LcWideToAnsi(const QString &text, int codePage)
{
    if (text.isEmpty())
        return {};
    // Two converters of the same code page are opened: converter writes the result with fallbacks
    // and "?" for what stays unmappable, while strict only tests single characters.
    Converter converter = OpenConverter(codePage);
    Converter strict = OpenConverter(codePage);
    if (!converter || !strict)   // a code page this system does not know: the system's own
        return text.toUtf8();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_setFallback(converter.get(), true);
    ucnv_setSubstChars(converter.get(), "?", 1, &status);
    status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(strict.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    // If this or the earlier setup fails, status stays failed and the loop below copies every
    // character unchanged, leaving substitution to converter.
    const UNormalizer2 *nfd = unorm2_getNFDInstance(&status);

    // Best fit: a character the code page lacks is replaced by the first character of its
    // canonical decomposition (the letter without its accent) when the code page has that.
    std::u16string prepared;
    prepared.reserve(std::size_t(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        // A valid surrogate pair is tested as one character; a lone surrogate is taken as one
        // unit.
        const qsizetype units = (text.at(i).isHighSurrogate() && i + 1 < text.size()
                                 && text.at(i + 1).isLowSurrogate()) ? 2 : 1;
        const UChar *c = reinterpret_cast<const UChar *>(text.utf16()) + i;
        i += units;
        if (Convertible(strict.get(), c, int32_t(units)) || U_FAILURE(status)) {
            prepared.append(reinterpret_cast<const char16_t *>(c), std::size_t(units));
            continue;
        }
        UChar decomposed[16];
        UErrorCode s = U_ZERO_ERROR;
        const int32_t n = unorm2_normalize(nfd, c, int32_t(units), decomposed, 16, &s);
        // The decomposition is used only when NFD changed the character and its first unit is a
        // BMP character the code page holds; the combining marks are dropped. For example, "ő"
        // under 1252 becomes "o".
        if (U_SUCCESS(s) && n > 0 && !(n == units && std::memcmp(decomposed, c, 2 * std::size_t(n)) == 0)
            && !U16_IS_LEAD(decomposed[0]) && Convertible(strict.get(), decomposed, 1))
            prepared.push_back(char16_t(decomposed[0]));
        else
            prepared.append(reinterpret_cast<const char16_t *>(c), std::size_t(units));
    }

    // The buffer is sized with ICU's worst-case macro for the converter's widest character per
    // code unit; any conversion failure returns an empty array.
    const int32_t capacity = UCNV_GET_MAX_BYTES_FOR_STRING(int32_t(prepared.size()),
                                                           ucnv_getMaxCharSize(converter.get()));
    QByteArray out(capacity, Qt::Uninitialized);
    status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(converter.get(), out.data(), capacity,
                                      reinterpret_cast<const UChar *>(prepared.data()),
                                      int32_t(prepared.size()), &status);
    if (U_FAILURE(status))
        return {};
    // Cuts the buffer down to the bytes actually written.
    out.truncate(n);
    return out;
}

QString LcLocaleName(int lcid, const char *displayLocale)
{
    const std::string locale = LocaleOf(lcid);
    if (locale.empty())
        return QStringLiteral("<unknown>");
    UChar name[256];
    UErrorCode status = U_ZERO_ERROR;
    // Without displayLocale, the name is given in ICU's default locale.
    const int32_t n = uloc_getDisplayName(locale.c_str(), displayLocale ? displayLocale : uloc_getDefault(),
                                          name, 256, &status);
    // A name longer than the 256-unit buffer is refused rather than cut.
    if (U_FAILURE(status) || n <= 0 || n > 256)
        return QStringLiteral("<unknown>");
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(name), n);
}

QLocale LcLocale(int lcid)
{
    const std::string locale = LocaleOf(lcid);
    // ICU names such as "pt_BR" are passed to QLocale unchanged.
    return locale.empty() ? QLocale::c() : QLocale(QString::fromStdString(locale));
}

} // namespace ts::lang
