/*
 * Maps system M channel numbers to picture carrier frequencies in Hz for the antenna and cable
 * plans, giving 0 for any channel outside a plan's range.
 */
#include "channels.h"

namespace ts::tuner {

namespace {

constexpr uint64_t MHz(double f)
{
    // Rounds to the nearest Hz so that a value such as 55.25 MHz does not truncate to 55249999
    // when the product lands just below the whole number.
    return uint64_t(f * 1000000.0 + 0.5);
}

// Channels 2 to 13 are the same in both plans.
uint64_t Vhf(int ch)
{
    static const double low[] = {55.25, 61.25, 67.25, 77.25, 83.25}; // 2..6
    // Channels 2 to 6 come from the table because they are not evenly spaced, for example channel
    // 5 is 77.25 MHz.
    if (ch >= 2 && ch <= 6)
        return MHz(low[ch - 2]);
    // Channels 7 to 13 are 6 MHz apart, so channel 13 is 175.25 + 36 = 211.25 MHz.
    if (ch >= 7 && ch <= 13)
        return MHz(175.25 + 6.0 * (ch - 7));
    return 0;
}

} // namespace

int LowestChannel(ChannelPlan plan)
{
    return plan == ChannelPlan::Cable ? 1 : 2;
}

int HighestChannel(ChannelPlan plan)
{
    return plan == ChannelPlan::Cable ? 125 : 69;
}

uint64_t VideoCarrierHz(ChannelPlan plan, int ch)
{
    if (ch < LowestChannel(plan) || ch > HighestChannel(plan))
        return 0;
    // Vhf answers only for channels 2 to 13; it gives 0 for every other channel, and the
    // plan-specific code below handles that case.
    if (uint64_t f = Vhf(ch))
        return f;
    if (plan == ChannelPlan::Antenna)
        return MHz(471.25 + 6.0 * (ch - 14)); // UHF 14..69
    // Standard cable plan.
    if (ch == 1)
        return MHz(73.25);
    if (ch >= 14 && ch <= 22)
        return MHz(121.25 + 6.0 * (ch - 14));
    if (ch >= 23 && ch <= 94)
        return MHz(217.25 + 6.0 * (ch - 23));
    // Channels 95 to 99 lie below channel 14, so channel 95 is 91.25 MHz.
    if (ch >= 95 && ch <= 99)
        return MHz(91.25 + 6.0 * (ch - 95));
    // Channel 100 is 649.25 MHz and channel 125 is 799.25 MHz.
    return MHz(649.25 + 6.0 * (ch - 100)); // 100..125
}

} // namespace ts::tuner
