/*
 * One TLcf at a time is the process-wide instance. LcLoadLanguage frees the old one and opens the
 * library with a new object, which registers itself in g_instance; on result 1 it installs
 * LcLoadResString as the loader, otherwise the object is destroyed and unregisters itself.
 * LcLoadResString forwards in-range identifiers to the instance, which reads its language's
 * (offset, length) pair or falls back to the program's own text. Destroying the instance restores
 * the saved loader.
 */
#include "lcf.h"

#include <atomic>
#include <cstring>
#include <string>

namespace ts::lang {
namespace {

// The magic takes 8 bytes, the flags sit at 8 and the LCID count at 12, so the LCID table starts
// at byte 16.
constexpr std::size_t kHeaderMinimum = 16;
constexpr int kOwnTextLimit = 1023;   // the program's own texts are read into 1024 code units

std::atomic<TLcf *> g_instance{nullptr};

// Frees the process-wide instance when the program ends.
struct Finalization {
    ~Finalization() { LcFreeInstance(); }
} g_finalization;

// Compares the length with the room left after the offset, so offset + length is never computed:
// total 10, offset 8, length 4 gives 4 > 2 and fails.
bool Fits(std::size_t total, std::int64_t offset, std::int64_t length)
{
    return offset >= 0 && length >= 0 && std::uint64_t(offset) <= total
           && std::uint64_t(length) <= total - std::uint64_t(offset);
}

// An odd byte length drops its last byte, so 5 bytes give 2 code units; the caller has already
// checked the range with Fits.
QString Utf16At(ts::pe::Bytes bytes, std::size_t offset, std::size_t byteLength)
{
    QString s(qsizetype(byteLength / 2), Qt::Uninitialized);
    std::memcpy(s.data(), bytes.data() + offset, std::size_t(s.size()) * 2);   // little-endian host
    return s;
}

QString OwnText(int identifier)
{
    QString text = ts::res::BuiltinText(identifier);
    if (text.size() > kOwnTextLimit) {
        text.truncate(kOwnTextLimit);
        if (text.back().isHighSurrogate())
            text.chop(1);   // never hand out half a character
    }
    return text;
}

} // namespace

TLcf::TLcf()
{
    g_instance.store(this);
}

// compare_exchange clears the global only while it still points here, so a stale object's
// destructor cannot drop a newer instance.
TLcf::~TLcf()
{
    if (patched_)
        ts::res::SetLoader(savedLoader_);
    TLcf *self = this;
    g_instance.compare_exchange_strong(self, nullptr);
    header_ = {};
    library_.reset();
}

int TLcf::Open(const QString &fileName, int lcid, void *userData, LcEnumProc callback)
{
    library_ = ts::pe::Image::Open(fileName);
    if (!library_)
        return -1;
    headerIsLcheader_ = true;
    auto header = library_->FindResource(ts::pe::RT_RCDATA, "LCHEADER");
    if (!header) {
        headerIsLcheader_ = false;
        header = library_->FindResource(ts::pe::RT_RCDATA, "LCHEADE2");
    }
    if (!header || header->size() < kHeaderMinimum || std::memcmp(header->data(), "LCHEADER", 8) != 0)
        return -1;
    // A header too short for its own tables cannot be read: refuse it rather than read beyond.
    const std::int32_t count = *ts::pe::ReadI32(*header, 12);
    if (count > 0) {
        const std::uint64_t tables = headerIsLcheader_ ? 1 : 2;
        // LCHEADE2 carries a code-page table after the LCIDs, so 3 languages need 16 + 2·4·3 = 40
        // bytes; the 64-bit arithmetic keeps a huge count from wrapping.
        if (kHeaderMinimum + tables * 4 * std::uint64_t(count) > header->size())
            return -1;
    }
    header_ = *header;

    if (callback) {
        for (std::int32_t i = 0; i < count; ++i)
            if (callback(*ts::pe::ReadI32(header_, kHeaderMinimum + 4 * std::size_t(i)), userData) == 0)
                break;
    }
    // A library without the LCID still returns 0 with currentLcid_ left at 0, so LoadResString
    // hands out the program's own texts.
    if (!FindLanguage(lcid, &stringSlot_, codePage_, &languageIndex_))
        return 0;
    currentLcid_ = lcid;
    return 1;
}

bool TLcf::FindLanguage(int lcid, int *slot, int &codePage, int *index)
{
    if (header_.empty())
        return false;
    if (lcid == currentLcid_ && currentLcid_ != 0) {
        if (slot)
            *slot = stringSlot_;
        if (index)
            *index = languageIndex_;
        codePage = codePage_;
        return true;
    }
    const std::int32_t flags = *ts::pe::ReadI32(header_, 8);
    const std::int32_t count = *ts::pe::ReadI32(header_, 12);
    for (std::int32_t i = 0; i < count; ++i) {
        if (*ts::pe::ReadI32(header_, kHeaderMinimum + 4 * std::size_t(i)) != lcid)
            continue;
        if (slot)
            *slot = i + ((flags & 1) ? 1 : 0);
        if (index)
            *index = i;
        codePage = headerIsLcheader_
                       ? LcLocaleCodePage(lcid)
                       : *ts::pe::ReadI32(header_, kHeaderMinimum + 4 * (std::size_t(count) + i));
        return true;
    }
    return false;
}

void TLcf::InstallPatch(ts::res::Loader replacement)
{
    if (!replacement || patched_)
        return;
    savedLoader_ = ts::res::SetLoader(replacement);
    patched_ = true;
}

QString TLcf::LoadResString(const ts::res::ResStringRec &rec)
{
    int slot = 0;
    int codePage = 0;
    if (currentLcid_ != 0 && library_ && FindLanguage(currentLcid_, &slot, codePage, nullptr)) {
        const std::string name = std::to_string(rec.identifier);
        if (const auto res = library_->FindResource(ts::pe::RT_RCDATA, name)) {
            // Slot s reads bytes 8s..8s+7 of the resource named by the decimal identifier (123 →
            // "123"); a pair past the resource's end gives no value.
            const auto offset = ts::pe::ReadI32(*res, 8 * std::size_t(slot));
            const auto length = ts::pe::ReadI32(*res, 8 * std::size_t(slot) + 4);
            // A pair or text outside the resource counts as no translation.
            if (offset && length && *length >= 0 && Fits(res->size(), *offset, *length))
                return Utf16At(*res, std::size_t(*offset), std::size_t(*length));
        }
    }
    return OwnText(rec.identifier);
}

TLcf *LcInstance()
{
    return g_instance.load();
}

void LcFreeInstance()
{
    delete g_instance.load();
}

int LcLoadLanguage(const QString &fileName, int lcid, LcEnumProc callback, void *userData)
{
    LcFreeInstance();
    // The constructor makes this object the instance at once; if Open gives 0 or -1, the
    // unique_ptr destroys it and the destructor clears the reference again.
    auto lcf = std::make_unique<TLcf>();
    const int result = lcf->Open(fileName, lcid, userData, callback);
    if (result >= 1) {
        lcf->InstallPatch(&LcLoadResString);
        lcf.release();   // now owned as the process-wide instance
    }
    return result;
}

QString LcLoadResString(const ts::res::ResStringRec &rec)
{
    // Identifiers from 65536 up are no string-table entries: their text is handed out as is.
    if (rec.identifier < 0 || rec.identifier >= 0x10000)
        return ts::res::BuiltinText(rec.identifier);
    if (TLcf *lcf = g_instance.load())
        return lcf->LoadResString(rec);
    return ts::res::DefaultLoader(rec);
}

} // namespace ts::lang

namespace ts::lang {

// With lcids [A, B]: iIdioma 1 gives 1; iIdioma 5 gives -1 and stays 5; iIdioma -1 with default B
// gives 1 and sets iIdioma to 1.
int LcStartPosition(const QList<int> &lcids, int &iIdioma, int defaultLcid)
{
    if (iIdioma >= 0)
        return iIdioma < lcids.size() ? iIdioma : -1;
    iIdioma = int(lcids.indexOf(defaultLcid));
    return iIdioma;
}

namespace {
struct StartLanguages {
    LcEnumProc callback;
    void *userData;
    QList<int> lcids;
};

int CollectLanguage(int lcid, void *userData)
{
    auto *start = static_cast<StartLanguages *>(userData);
    // The LCID is recorded before the caller's callback runs, so a 0 from that callback still
    // keeps the language that stopped the enumeration.
    start->lcids.append(lcid);
    return start->callback ? start->callback(lcid, start->userData) : 1;
}
} // namespace

int LcOpenStartLanguage(const QString &fileName, int &iIdioma, LcEnumProc callback, void *userData, int defaultLcid)
{
    StartLanguages start{callback, userData, {}};
    // Its result is ignored; a refused or missing library leaves lcids empty, which makes the
    // position -1.
    LcLoadLanguage(fileName, defaultLcid, &CollectLanguage, &start);
    const int position = LcStartPosition(start.lcids, iIdioma, defaultLcid);
    if (position >= 0)
        LcLoadLanguage(fileName, start.lcids[position], nullptr, nullptr);
    return position;
}

int LcShownLcid(int defaultLcid)
{
    const TLcf *lcf = LcInstance();
    return lcf ? lcf->CurrentLcid() : defaultLcid;
}

} // namespace ts::lang
