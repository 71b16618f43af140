/*
 * Wraps one descriptor opened through the backend that the device holds, and turns V4L2 requests
 * into plain values: input and audio lists, current routing, tuner details, bands and frequencies
 * in Hz. Each frequency call first reads the tuner, because the tuner's capability says whether
 * its unit is 62.5 kHz or 62.5 Hz. With no descriptor open, every request returns -1, so the lists
 * come back empty and the getters report -1 or false.
 */
#include "v4l2device.h"

#include <cstring>
#include <linux/videodev2.h>

namespace ts::tuner {

namespace {

QString Name(const __u8 *text, size_t size)
{
    // strnlen stops at the first NUL or at the field size, so a name that fills its whole field is
    // still read within bounds.
    return QString::fromUtf8(reinterpret_cast<const char *>(text), int(strnlen(reinterpret_cast<const char *>(text), size)));
}

// Tuner units: 62.5 kHz, or 62.5 Hz with V4L2_TUNER_CAP_LOW.
uint64_t ToHz(uint64_t units, bool low)
{
    // For example, 704,000 low units * 125 / 2 = 44,000,000 Hz, and 1,000 standard units * 62,500
    // = 62,500,000 Hz.
    return low ? units * 125 / 2 : units * 62500;
}

uint64_t FromHz(uint64_t hz, bool low)
{
    // Adds about half a unit to round to the nearest unit: 55,250,000 Hz gives (110,500,000 + 62)
    // / 125 = 884,000 low units.
    return low ? (hz * 2 + 62) / 125 : (hz + 31250) / 62500;
}

} // namespace

bool V4l2Device::Open(const QString &path)
{
    // Closes any previous descriptor first, so reopening does not leave the old one open, and a
    // failed open leaves the device closed.
    Close();
    if (path.isEmpty())
        return false;
    m_fd = m_backend.Open(path.toStdString());
    return m_fd >= 0;
}

void V4l2Device::Close()
{
    if (m_fd >= 0)
        m_backend.Close(m_fd);
    m_fd = -1;
}

int V4l2Device::Ioctl(unsigned long request, void *arg) const
{
    if (m_fd < 0)
        return -1;
    return m_backend.Ioctl(m_fd, request, arg);
}

std::vector<InputInfo> V4l2Device::Inputs() const
{
    std::vector<InputInfo> out;
    // Enumerates until the first index the device refuses, with a cap of 64 in case a device never
    // refuses one.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_input in{};
        in.index = i;
        if (Ioctl(VIDIOC_ENUMINPUT, &in) != 0)
            break;
        InputInfo info;
        info.name = Name(in.name, sizeof in.name);
        info.isTuner = in.type == V4L2_INPUT_TYPE_TUNER;
        info.tuner = in.tuner;
        info.audioset = in.audioset;
        out.push_back(info);
    }
    return out;
}

int V4l2Device::CurrentInput() const
{
    int index = -1;
    // Returns -1 when the request fails, the same value a closed device gives.
    return Ioctl(VIDIOC_G_INPUT, &index) == 0 ? index : -1;
}

bool V4l2Device::SetInput(int index)
{
    return Ioctl(VIDIOC_S_INPUT, &index) == 0;
}

std::vector<QString> V4l2Device::AudioInputs() const
{
    std::vector<QString> out;
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_audio a{};
        a.index = i;
        if (Ioctl(VIDIOC_ENUMAUDIO, &a) != 0)
            break;
        out.push_back(Name(a.name, sizeof a.name));
    }
    return out;
}

int V4l2Device::CurrentAudio() const
{
    v4l2_audio a{};
    return Ioctl(VIDIOC_G_AUDIO, &a) == 0 ? int(a.index) : -1;
}

bool V4l2Device::SetAudio(int index)
{
    v4l2_audio a{};
    a.index = uint32_t(index);
    return Ioctl(VIDIOC_S_AUDIO, &a) == 0;
}

bool V4l2Device::Tuner(uint32_t index, TunerInfo &out) const
{
    v4l2_tuner t{};
    t.index = index;
    if (Ioctl(VIDIOC_G_TUNER, &t) != 0)
        return false;
    out.analogTv = t.type == V4L2_TUNER_ANALOG_TV;
    // Records the unit so that the range here, and every later frequency on this tuner, converts
    // correctly.
    out.lowUnits = t.capability & V4L2_TUNER_CAP_LOW;
    out.rangeLowHz = ToHz(t.rangelow, out.lowUnits);
    out.rangeHighHz = ToHz(t.rangehigh, out.lowUnits);
    out.signal = t.signal;
    return true;
}

std::vector<BandInfo> V4l2Device::Bands(uint32_t tuner) const
{
    std::vector<BandInfo> out;
    TunerInfo ti;
    if (!Tuner(tuner, ti))
        return out;
    // At most 16 bands are read; enumeration stops at the first index that fails.
    for (uint32_t i = 0; i < 16; ++i) {
        v4l2_frequency_band b{};
        b.tuner = tuner;
        // The band type has to match the tuner's type.
        b.type = ti.analogTv ? V4L2_TUNER_ANALOG_TV : V4L2_TUNER_RADIO;
        b.index = i;
        if (Ioctl(VIDIOC_ENUM_FREQ_BANDS, &b) != 0)
            break;
        bool low = b.capability & V4L2_TUNER_CAP_LOW;
        out.push_back({b.modulation, ToHz(b.rangelow, low), ToHz(b.rangehigh, low)});
    }
    return out;
}

bool V4l2Device::SetFrequencyHz(uint32_t tuner, uint64_t hz)
{
    TunerInfo ti;
    if (!Tuner(tuner, ti))
        return false;
    v4l2_frequency f{};
    f.tuner = tuner;
    f.type = ti.analogTv ? V4L2_TUNER_ANALOG_TV : V4L2_TUNER_RADIO;
    // Converted in the unit the tuner just reported, so the same hz value works for both kinds of
    // tuner.
    f.frequency = uint32_t(FromHz(hz, ti.lowUnits));
    return Ioctl(VIDIOC_S_FREQUENCY, &f) == 0;
}

bool V4l2Device::FrequencyHz(uint32_t tuner, uint64_t &hz) const
{
    TunerInfo ti;
    if (!Tuner(tuner, ti))
        return false;
    v4l2_frequency f{};
    f.tuner = tuner;
    if (Ioctl(VIDIOC_G_FREQUENCY, &f) != 0)
        return false;
    // Converted back with the unit read just before, which keeps it consistent with
    // SetFrequencyHz.
    hz = ToHz(f.frequency, ti.lowUnits);
    return true;
}

bool V4l2Device::SetStandardPalM()
{
    // Only PAL-M is requested; it is what TVTuner::Attach sets once a tuner is found.
    v4l2_std_id std = V4L2_STD_PAL_M;
    return Ioctl(VIDIOC_S_STD, &std) == 0;
}

} // namespace ts::tuner
