#pragma once
#include <QString>

namespace ts::media {

// Initialises GStreamer once per process; every media component calls it before its first use.
bool EnsureGstInitialized();

// Keeps the memory of pictures from staying with the program. Few allocation arenas: every file
// played or written starts streaming threads of its own, and with an arena for each the memory
// they free stays with it. And a fixed size from which blocks are mapped on their own: pictures
// (hundreds of KB each) then go back to the system when their file ends, where by default the
// allocator, after the first such block is freed, takes them from the heap, which then keeps
// growing with every file. Called first thing in main, before any thread starts.
void LimitMemoryGrowth();

// The factory's long name ("FFmpeg MPEG-4 part 2 encoder"), empty when no such factory exists.
QString FactoryDisplayName(const char *factoryName);

} // namespace ts::media
