#pragma once
// Channel numbers of system M (PAL-M in Brazil) to the picture carrier frequency, for the
// broadcast (antenna) and the cable channel plans.
#include <cstdint>

namespace ts::tuner {

enum class ChannelPlan { Antenna, Cable };

// Picture carrier in Hz, or 0 when the plan has no such channel.
uint64_t VideoCarrierHz(ChannelPlan plan, int channel);
int LowestChannel(ChannelPlan plan);
int HighestChannel(ChannelPlan plan);

// The sound carrier lies 4.5 MHz above the picture carrier in system M.
constexpr uint64_t kSoundCarrierOffsetHz = 4500000;

} // namespace ts::tuner
