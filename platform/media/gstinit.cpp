#include "gstinit.h"

#include <gst/gst.h>
#include <mutex>

namespace ts::media {

bool EnsureGstInitialized()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = gst_init_check(nullptr, nullptr, nullptr); });
    return ok;
}

QString FactoryDisplayName(const char *factoryName)
{
    EnsureGstInitialized();
    GstElementFactory *f = gst_element_factory_find(factoryName);
    if (!f)
        return {};
    QString name = QString::fromUtf8(gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_LONGNAME));
    gst_object_unref(f);
    return name;
}

} // namespace ts::media
