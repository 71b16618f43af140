#pragma once
#include <QString>

namespace ts::media {

// Initialises GStreamer once per process; every media component calls it before its first use.
bool EnsureGstInitialized();

// The factory's long name ("FFmpeg MPEG-4 part 2 encoder"), empty when no such factory exists.
QString FactoryDisplayName(const char *factoryName);

} // namespace ts::media
