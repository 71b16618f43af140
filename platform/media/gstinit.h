#pragma once
#include <QString>

namespace ts::media {

// Initialises GStreamer once per process; every media component calls it before its first use.
bool EnsureGstInitialized();

// Few allocation arenas, for the recorder: every file written starts streaming threads of its
// own, and with an arena for each the memory they free stays with it. The allocator's own sliding
// limit for blocks mapped on their own is kept: the pictures of a capture (1.2 MB each at
// 720 x 576, a new one for every picture that the muxer turns upside down or that two branches
// share) are all of one size, so that the heap hands the same blocks out again, where a fixed
// limit below their size maps and unmaps every one of them (hundreds of page faults a picture).
// What a file's parts leave free goes back to the system when the file is closed (FileBranch).
// Called first thing in main, before any thread starts.
void LimitMemoryArenas();

// For the player: few arenas as above, and a fixed size from which blocks are mapped on their
// own: the pictures of each file played (hundreds of KB each) then go back to the system when
// the file closes, where by default the allocator, after the first such block is freed, takes
// them from the heap, which then keeps growing with every file. Called first thing in main.
void LimitMemoryGrowth();

// The factory's long name ("FFmpeg MPEG-4 part 2 encoder"), empty when no such factory exists.
QString FactoryDisplayName(const char *factoryName);

} // namespace ts::media
