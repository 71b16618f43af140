#pragma once
// Logging of the media layer: the Qt category "ts.media" (warnings and file events by default,
// the rest with QT_LOGGING_RULES="ts.media.debug=true") and the GStreamer category "tsmedia"
// (GST_DEBUG=tsmedia:5).
#include <QLoggingCategory>
#include <gst/gst.h>

Q_DECLARE_LOGGING_CATEGORY(lcMedia)
GST_DEBUG_CATEGORY_EXTERN(ts_media_debug);
