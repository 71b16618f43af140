#pragma once
// A V4L2 capture device node: its inputs, audio inputs, tuner, frequency and video standard.
#include "v4l2backend.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace ts::tuner {

struct InputInfo {
    QString name;
    bool isTuner = false;
    uint32_t tuner = 0;     // index of its tuner when isTuner
    uint32_t audioset = 0;  // audio inputs that can go with it
};

struct TunerInfo {
    bool analogTv = false;
    bool lowUnits = false;  // frequencies in 62.5 Hz instead of 62.5 kHz
    uint64_t rangeLowHz = 0, rangeHighHz = 0;
    uint32_t signal = 0;    // 0 none ... 65535 strongest
};

struct BandInfo {
    uint32_t modulation = 0; // V4L2_BAND_MODULATION_*
    uint64_t lowHz = 0, highHz = 0;
};

class V4l2Device {
public:
    explicit V4l2Device(V4l2Backend &backend = CurrentBackend()) : m_backend(backend) {}
    ~V4l2Device() { Close(); }
    V4l2Device(const V4l2Device &) = delete;
    V4l2Device &operator=(const V4l2Device &) = delete;

    bool Open(const QString &path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    std::vector<InputInfo> Inputs() const;             // VIDIOC_ENUMINPUT
    int CurrentInput() const;                          // VIDIOC_G_INPUT, -1 on failure
    bool SetInput(int index);                          // VIDIOC_S_INPUT
    std::vector<QString> AudioInputs() const;          // VIDIOC_ENUMAUDIO
    int CurrentAudio() const;                          // VIDIOC_G_AUDIO
    bool SetAudio(int index);                          // VIDIOC_S_AUDIO
    bool Tuner(uint32_t index, TunerInfo &out) const;  // VIDIOC_G_TUNER
    std::vector<BandInfo> Bands(uint32_t tuner) const; // VIDIOC_ENUM_FREQ_BANDS
    bool SetFrequencyHz(uint32_t tuner, uint64_t hz);  // VIDIOC_S_FREQUENCY
    bool FrequencyHz(uint32_t tuner, uint64_t &hz) const; // VIDIOC_G_FREQUENCY
    bool SetStandardPalM();                            // VIDIOC_S_STD

private:
    int Ioctl(unsigned long request, void *arg) const;
    V4l2Backend &m_backend;
    int m_fd = -1;
};

} // namespace ts::tuner
