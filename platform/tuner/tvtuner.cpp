/*
 * Drives the capture's TV tuner and its input lists through a V4l2Device that the caller owns.
 * TVTuner takes the tuner from the first tuner input the device can describe, and it turns mode,
 * input type and channel into a frequency through the channel plans. SourceList reads the video or
 * audio input names once, at Attach, and routes one input at a time. Both keep the device pointer
 * and ask the device for its current routing and frequency on each query.
 */
#include "tvtuner.h"

#include <linux/videodev2.h>

namespace ts::tuner {

void TVTuner::Attach(V4l2Device *device)
{
    m_device = device;
    // Cleared first so that a failed or null attach leaves Present false.
    m_tuner = -1;
    if (!device || !device->IsOpen())
        return;
    for (const InputInfo &in : device->Inputs()) {
        TunerInfo ti;
        // An input counts only if G_TUNER answers for its tuner index; the first such input wins.
        if (in.isTuner && device->Tuner(in.tuner, ti)) {
            m_tuner = int(in.tuner);
            break;
        }
    }
    if (m_tuner >= 0)
        device->SetStandardPalM();
}

bool TVTuner::Present() const
{
    return m_device && m_device->IsOpen() && m_tuner >= 0;
}

bool TVTuner::Band(uint32_t modulation, uint64_t &low, uint64_t &high) const
{
    if (!Present())
        return false;
    for (const BandInfo &b : m_device->Bands(uint32_t(m_tuner)))
        if (b.modulation & modulation) {
            low = b.lowHz;
            high = b.highHz;
            return true;
        }
    return false;
}

unsigned TVTuner::AvailableModes() const
{
    if (!Present())
        return 0;
    unsigned modes = 0;
    uint64_t lo, hi;
    TunerInfo ti;
    // Bit n stands for TVMode n. A TV tuner with an FM band gives 2 | 4 = 6, and bit 0
    // (tvmCurrent) is never set here.
    if (m_device->Tuner(uint32_t(m_tuner), ti) && ti.analogTv)
        modes |= 1u << tvmTV;
    if (Band(V4L2_BAND_MODULATION_FM, lo, hi))
        modes |= 1u << tvmFMRadio;
    if (Band(V4L2_BAND_MODULATION_AM, lo, hi))
        modes |= 1u << tvmAMRadio;
    return modes;
}

int TVTuner::MinChannel() const
{
    if (!Present())
        return 0;
    uint64_t lo, hi;
    // In the radio modes the limits are the band edges in Hz; for an FM band of 87.5 to 108 MHz
    // that gives 87,500,000 to 108,000,000.
    if (m_mode == tvmFMRadio && Band(V4L2_BAND_MODULATION_FM, lo, hi))
        return int(lo);
    if (m_mode == tvmAMRadio && Band(V4L2_BAND_MODULATION_AM, lo, hi))
        return int(lo);
    // TV mode uses the plan's channel numbers. Plan() treats tviCurrent as antenna, which gives 2
    // to 69.
    return LowestChannel(Plan());
}

int TVTuner::MaxChannel() const
{
    if (!Present())
        return 0;
    uint64_t lo, hi;
    if (m_mode == tvmFMRadio && Band(V4L2_BAND_MODULATION_FM, lo, hi))
        return int(hi);
    if (m_mode == tvmAMRadio && Band(V4L2_BAND_MODULATION_AM, lo, hi))
        return int(hi);
    return HighestChannel(Plan());
}

void TVTuner::SetMode(TVMode mode)
{
    m_mode = mode;
    // m_useCurrent starts true, so setters only store their value until SetUseCurrent(false) is
    // called.
    if (!m_useCurrent)
        Tune();
}

void TVTuner::SetInputType(TVInputType type)
{
    m_inputType = type;
    if (!m_useCurrent)
        Tune();
}

void TVTuner::SetChannel(int channel)
{
    m_channel = channel;
    if (!m_useCurrent)
        Tune();
}

void TVTuner::Tune()
{
    // tvmCurrent and tvmSatellite never have a bit in AvailableModes, so setting either one tunes
    // nothing.
    if (!Present() || !(AvailableModes() & (1u << m_mode)))
        return;
    uint64_t hz = 0;
    if (m_mode == tvmTV) {
        // For example, cable channel 100 gives 649,250,000 Hz. A channel outside the plan gives 0,
        // and nothing is sent.
        hz = VideoCarrierHz(Plan(), m_channel);
    } else if (m_channel > 0 && m_channel >= MinChannel() && m_channel <= MaxChannel()) {
        // In radio mode the channel is the frequency in Hz, used only inside the band.
        hz = uint64_t(m_channel);
    }
    if (hz)
        m_device->SetFrequencyHz(uint32_t(m_tuner), hz);
}

TVTuner::DeviceState TVTuner::SaveDeviceState() const
{
    DeviceState state;
    if (!m_device || !m_device->IsOpen())
        return state;
    state.videoInput = m_device->CurrentInput();
    state.audioInput = m_device->CurrentAudio();
    // The frequency is saved only when a tuner exists and it could be read; hasFrequency records
    // whether it was.
    if (Present())
        state.hasFrequency = m_device->FrequencyHz(uint32_t(m_tuner), state.frequencyHz);
    return state;
}

void TVTuner::RestoreDeviceState(const DeviceState &state)
{
    if (!m_device || !m_device->IsOpen())
        return;
    if (state.videoInput >= 0 && m_device->CurrentInput() != state.videoInput)
        m_device->SetInput(state.videoInput);
    if (state.audioInput >= 0 && m_device->CurrentAudio() != state.audioInput)
        m_device->SetAudio(state.audioInput);
    uint64_t hz = 0;
    // The frequency is set again when it cannot be read back or when it differs from the saved
    // value.
    if (state.hasFrequency && Present() && (!m_device->FrequencyHz(uint32_t(m_tuner), hz) || hz != state.frequencyHz))
        m_device->SetFrequencyHz(uint32_t(m_tuner), state.frequencyHz);
}

TVSignal TVTuner::SignalState() const
{
    TunerInfo ti;
    if (!Present() || !m_device->Tuner(uint32_t(m_tuner), ti))
        return tvsUnknown;
    // Any nonzero signal strength counts as tuned.
    return ti.signal > 0 ? tvsTuned : tvsNoSignal;
}

qint64 TVTuner::VideoFrequency() const
{
    uint64_t hz = 0;
    if (!Present() || !m_device->FrequencyHz(uint32_t(m_tuner), hz))
        return 0;
    return m_mode == tvmTV ? qint64(hz) : 0;
}

qint64 TVTuner::AudioFrequency() const
{
    uint64_t hz = 0;
    if (!Present() || !m_device->FrequencyHz(uint32_t(m_tuner), hz))
        return 0;
    // In TV mode the sound carrier sits 4.5 MHz above the picture, so 55,250,000 Hz gives
    // 59,750,000 Hz. In radio mode it is the tuned frequency itself.
    return m_mode == tvmTV ? qint64(hz + kSoundCarrierOffsetHz) : qint64(hz);
}

void SourceList::Attach(V4l2Device *device)
{
    m_device = device;
    m_names.clear();
    if (!device || !device->IsOpen())
        return;
    if (m_kind == Kind::Video) {
        for (const InputInfo &in : device->Inputs())
            m_names.push_back(in.name);
    } else {
        m_names = device->AudioInputs();
    }
}

QString SourceList::Name(int index) const
{
    // An index outside the list gives an empty name.
    return index >= 0 && index < Count() ? m_names[size_t(index)] : QString();
}

int SourceList::IndexOf(const QString &name) const
{
    for (int i = 0; i < Count(); ++i)
        if (m_names[size_t(i)].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool SourceList::Enabled(int index) const
{
    if (!m_device || index < 0 || index >= Count())
        return false;
    // Enabled compares against what the device routes now, so a change made by another user of the
    // card shows up here.
    int current = m_kind == Kind::Video ? m_device->CurrentInput() : m_device->CurrentAudio();
    return current == index;
}

void SourceList::SetEnabled(int index, bool on)
{
    // Passing false has no effect, which is why a routed input stays enabled until another one is
    // routed.
    if (!m_device || index < 0 || index >= Count() || !on)
        return;
    if (m_kind == Kind::Video)
        m_device->SetInput(index);
    else
        m_device->SetAudio(index);
}

} // namespace ts::tuner
