/*
 * Process-wide media setup: allocator limits applied from main, GStreamer initialised only once
 * with the outcome cached for every caller, and lookup of an element factory's long name after
 * making sure GStreamer is initialised.
 */
#include "gstinit.h"

#include "medialog.h"

#include <gst/gst.h>
#include <malloc.h>
#include <mutex>

Q_LOGGING_CATEGORY(lcMedia, "ts.media", QtInfoMsg)
GST_DEBUG_CATEGORY(ts_media_debug);

namespace ts::media {

void LimitMemoryArenas()
{
    mallopt(M_ARENA_MAX, 2);
}

void LimitMemoryGrowth()
{
    LimitMemoryArenas();
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

bool EnsureGstInitialized()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = gst_init_check(nullptr, nullptr, nullptr);
        if (ok)
            GST_DEBUG_CATEGORY_INIT(ts_media_debug, "tsmedia", 0, "Tevra Sentrav media layer");
        else
            qCWarning(lcMedia) << "GStreamer cannot be initialised";
    });
    return ok;
}

QString FactoryDisplayName(const char *factoryName)
{
    EnsureGstInitialized();
    GstElementFactory *f = gst_element_factory_find(factoryName);
    if (!f)
        return {};
    // The metadata string belongs to the factory, so it is copied into the QString before the
    // factory reference is dropped.
    QString name = QString::fromUtf8(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME));
    gst_object_unref(f);
    return name;
}

} // namespace ts::media
