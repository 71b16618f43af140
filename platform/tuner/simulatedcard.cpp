/*
 * Implements an in-memory tuner card behind the V4l2Backend calls. Open hands out rising
 * descriptor numbers, but only for the card's own path, and Ioctl answers a set of V4L2 requests
 * from the member state. Inputs, audio inputs, the tuner frequency and the video standard are all
 * held in fields. One mutex guards every call, so a test can read the accessors while the device
 * code runs.
 */
#include "simulatedcard.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>

namespace ts::tuner {

namespace {

// Divides before multiplying to stay inside 32 bits: 44,000,000 / 125 * 2 = 704,000 units, and
// 704,000 * 62.5 = 44 MHz.
constexpr uint32_t kTvLow = 44000000 / 125 * 2;   // 44 MHz in 62.5 Hz units
constexpr uint32_t kTvHigh = 958000000 / 125 * 2; // 958 MHz
constexpr uint32_t kFmLow = 87500000 / 125 * 2;
constexpr uint32_t kFmHigh = 108000000 / 125 * 2;

template <size_t N>
void Copy(__u8 (&dst)[N], const std::string &src)
{
    std::memset(dst, 0, N);
    // Zeroes the whole field first and copies at most N - 1 bytes, so the name always ends in a
    // NUL; a 40-character name in a 32-byte field keeps 31 characters.
    std::memcpy(dst, src.data(), std::min(N - 1, src.size()));
}

int Fail(int e)
{
    // Follows the system-call convention of returning -1 with errno set, which V4l2Device checks
    // the same way for the real kernel.
    errno = e;
    return -1;
}

} // namespace

SimulatedCard::SimulatedCard(std::string path) : m_path(std::move(path))
{
    // The audioset masks tie the tuner input to audio input 0 (bit 0) and the composite and
    // S-Video inputs to audio input 1 (bit 1).
    m_inputs = {{"Video Tuner", true, 0x1}, {"Video Composite", false, 0x2}, {"Video SVideo", false, 0x2}};
    m_audioInputs = {"Audio Tuner", "Audio Line"};
}

int SimulatedCard::Open(const std::string &path)
{
    std::lock_guard lock(m_mutex);
    // A pulled card fails Open with ENOENT, the same as a wrong path.
    if (path != m_path || m_unplugged)
        return Fail(ENOENT);
    // Descriptors start at 100 and are never reused, so a closed one stays invalid.
    int fd = m_nextFd++;
    m_fds.insert(fd);
    return fd;
}

void SimulatedCard::Close(int fd)
{
    std::lock_guard lock(m_mutex);
    m_fds.erase(fd);
}

void SimulatedCard::AddStation(uint64_t hz)
{
    std::lock_guard lock(m_mutex);
    m_stations.insert(hz);
}

uint64_t SimulatedCard::FrequencyHz() const
{
    std::lock_guard lock(m_mutex);
    return uint64_t(m_freq) * 125 / 2;
}

std::vector<SimulatedCard::Tuning> SimulatedCard::TuningLog() const
{
    std::lock_guard lock(m_mutex);
    return m_tunings;
}

int SimulatedCard::Ioctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard lock(m_mutex);
    // The descriptor is checked before the unplugged flag, so a closed descriptor still reports
    // EBADF after Unplug.
    if (!m_fds.count(fd))
        return Fail(EBADF);
    if (m_unplugged)
        return Fail(ENODEV);
    switch (request) {
    case VIDIOC_ENUMINPUT: {
        auto *in = static_cast<v4l2_input *>(arg);
        if (in->index >= m_inputs.size())
            return Fail(EINVAL);
        const Input &src = m_inputs[in->index];
        uint32_t index = in->index;
        // Clears the whole struct and then writes back the caller's index.
        std::memset(in, 0, sizeof *in);
        in->index = index;
        Copy(in->name, src.name);
        // Without a tuner, the tuner input is reported as a camera input, so V4l2Device sees no
        // tuner input.
        in->type = src.tuner && m_tunerPresent ? V4L2_INPUT_TYPE_TUNER : V4L2_INPUT_TYPE_CAMERA;
        in->tuner = 0;
        in->audioset = src.audioset;
        in->std = V4L2_STD_PAL_M | V4L2_STD_NTSC_M;
        return 0;
    }
    case VIDIOC_G_INPUT:
        *static_cast<int *>(arg) = m_input;
        return 0;
    case VIDIOC_S_INPUT: {
        int i = *static_cast<int *>(arg);
        if (i < 0 || size_t(i) >= m_inputs.size())
            return Fail(EINVAL);
        m_input = i;
        // The sound follows the picture: the first audio input the routed input goes with.
        for (int a = 0; a < int(m_audioInputs.size()); ++a)
            if (m_inputs[size_t(i)].audioset & (1u << a)) {
                m_audio = a;
                break;
            }
        return 0;
    }
    case VIDIOC_ENUMAUDIO: {
        auto *a = static_cast<v4l2_audio *>(arg);
        if (a->index >= m_audioInputs.size())
            return Fail(EINVAL);
        Copy(a->name, m_audioInputs[a->index]);
        a->capability = V4L2_AUDCAP_STEREO;
        return 0;
    }
    case VIDIOC_G_AUDIO: {
        auto *a = static_cast<v4l2_audio *>(arg);
        std::memset(a, 0, sizeof *a);
        a->index = uint32_t(m_audio);
        Copy(a->name, m_audioInputs[size_t(m_audio)]);
        return 0;
    }
    case VIDIOC_S_AUDIO: {
        auto *a = static_cast<v4l2_audio *>(arg);
        // Only an audio input that goes with the routed picture input can be chosen.
        if (a->index >= m_audioInputs.size() || !(m_inputs[size_t(m_input)].audioset & (1u << a->index)))
            return Fail(EINVAL);
        m_audio = int(a->index);
        return 0;
    }
    case VIDIOC_G_TUNER: {
        auto *t = static_cast<v4l2_tuner *>(arg);
        if (t->index != 0 || !m_tunerPresent)
            return Fail(EINVAL);
        std::memset(t, 0, sizeof *t);
        Copy(t->name, "Simulated TV tuner");
        t->type = V4L2_TUNER_ANALOG_TV;
        t->capability = V4L2_TUNER_CAP_LOW | V4L2_TUNER_CAP_NORM | V4L2_TUNER_CAP_FREQ_BANDS | V4L2_TUNER_CAP_STEREO;
        t->rangelow = kTvLow;
        t->rangehigh = kTvHigh;
        uint64_t hz = uint64_t(m_freq) * 125 / 2;
        bool tuned = false;
        // A station counts as received within 500 kHz on either side. A station at 55,250,000 Hz
        // is tuned for any frequency from 54,750,001 to 55,749,999 Hz.
        for (uint64_t s : m_stations)
            if (hz + 500000 > s && hz < s + 500000)
                tuned = true;
        // Signal is reported only while the routed input is a tuner input, as a tuner is not heard
        // through a composite input.
        t->signal = (tuned && m_inputs[size_t(m_input)].tuner) ? 0xffff : 0;
        t->rxsubchans = V4L2_TUNER_SUB_STEREO;
        t->audmode = V4L2_TUNER_MODE_STEREO;
        return 0;
    }
    case VIDIOC_ENUM_FREQ_BANDS: {
        auto *b = static_cast<v4l2_frequency_band *>(arg);
        // Index 1 exists only while the FM band is present; index 0 is always the TV band.
        if (b->tuner != 0 || !m_tunerPresent || b->index > (m_fm ? 1u : 0u))
            return Fail(EINVAL);
        b->capability = V4L2_TUNER_CAP_LOW | V4L2_TUNER_CAP_FREQ_BANDS;
        if (b->index == 0) {
            b->rangelow = kTvLow;
            b->rangehigh = kTvHigh;
            b->modulation = V4L2_BAND_MODULATION_VSB;
        } else {
            b->rangelow = kFmLow;
            b->rangehigh = kFmHigh;
            b->modulation = V4L2_BAND_MODULATION_FM;
        }
        return 0;
    }
    case VIDIOC_S_FREQUENCY: {
        auto *f = static_cast<v4l2_frequency *>(arg);
        if (f->tuner != 0 || !m_tunerPresent)
            return Fail(EINVAL);
        // An out-of-range frequency is clamped instead of refused, and the log records the clamped
        // value.
        m_freq = std::clamp(f->frequency, kTvLow, kTvHigh);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        m_tunings.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(now).count(),
                             uint64_t(m_freq) * 125 / 2});
        return 0;
    }
    case VIDIOC_G_FREQUENCY: {
        auto *f = static_cast<v4l2_frequency *>(arg);
        if (f->tuner != 0 || !m_tunerPresent)
            return Fail(EINVAL);
        f->type = V4L2_TUNER_ANALOG_TV;
        f->frequency = m_freq;
        return 0;
    }
    case VIDIOC_S_STD: {
        v4l2_std_id id = *static_cast<v4l2_std_id *>(arg);
        // Any standard set that contains at least one of the PAL-M or NTSC-M bits is accepted and
        // stored as given.
        if (!(id & (V4L2_STD_PAL_M | V4L2_STD_NTSC_M)))
            return Fail(EINVAL);
        m_std = id;
        return 0;
    }
    default:
        // ENOTTY is the answer ioctl(2) gives for a request the device does not know.
        return Fail(ENOTTY);
    }
}

} // namespace ts::tuner
