#pragma once
// The capture's TV tuner and its lists of video and audio inputs, on a V4L2 device.
// A capture without such a device (the synthetic ones) has no tuner and no inputs.
#include "channels.h"
#include "v4l2device.h"

#include <QString>

namespace ts::tuner {

enum TVMode { tvmCurrent = 0, tvmTV = 1, tvmFMRadio = 2, tvmAMRadio = 3, tvmSatellite = 4 };
enum TVInputType { tviCurrent = 0, tviCable = 1, tviAntenna = 2 };
enum TVSignal { tvsUnknown = 0, tvsNoSignal = 1, tvsTuned = 2 };

class TVTuner {
public:
    // The device behind the capture, or nullptr; the tuner is set to PAL-M when it has one.
    void Attach(V4l2Device *device);

    bool Present() const;
    // While true the device keeps its own tuning: Mode, InputType and Channel are kept here and
    // not passed on. Once false, each of them is passed on when it is set.
    bool UseCurrent() const { return m_useCurrent; }
    void SetUseCurrent(bool on) { m_useCurrent = on; }
    TVMode Mode() const { return m_mode; }
    void SetMode(TVMode mode);
    TVInputType InputType() const { return m_inputType; }
    void SetInputType(TVInputType type);
    int Channel() const { return m_channel; }
    void SetChannel(int channel);

    // One bit per TVMode value (bit n for value n).
    unsigned AvailableModes() const;
    // Channel limits of the current mode and input type (0 and 0 without a tuner). In the radio
    // modes a channel is a frequency in Hz.
    int MinChannel() const;
    int MaxChannel() const;

    // The device's routed inputs and tuned frequency, to put back what a user of a shared card
    // changed. Restoring sets only what differs now.
    struct DeviceState {
        int videoInput = -1;
        int audioInput = -1;
        bool hasFrequency = false;
        uint64_t frequencyHz = 0;
    };
    DeviceState SaveDeviceState() const;
    void RestoreDeviceState(const DeviceState &state);

    TVSignal SignalState() const;
    qint64 VideoFrequency() const; // Hz, 0 when unknown
    qint64 AudioFrequency() const;

private:
    ChannelPlan Plan() const { return m_inputType == tviCable ? ChannelPlan::Cable : ChannelPlan::Antenna; }
    bool Band(uint32_t modulation, uint64_t &low, uint64_t &high) const;
    void Tune();

    V4l2Device *m_device = nullptr;
    int m_tuner = -1; // index of the device's tuner
    bool m_useCurrent = true;
    TVMode m_mode = tvmTV;
    TVInputType m_inputType = tviCurrent;
    int m_channel = 0;
};

// The device's video inputs (crossbar-like: one routed at a time) or its audio inputs.
class SourceList {
public:
    enum class Kind { Video, Audio };
    explicit SourceList(Kind kind) : m_kind(kind) {}
    void Attach(V4l2Device *device);

    int Count() const { return int(m_names.size()); }
    QString Name(int index) const;
    // Index of the input of that name (case-insensitive), -1 when there is none.
    int IndexOf(const QString &name) const;
    bool Enabled(int index) const;
    // Routes an input. The routed input cannot be switched off by itself: another one must be
    // routed instead, so disabling it leaves it enabled.
    void SetEnabled(int index, bool on);

private:
    Kind m_kind;
    V4l2Device *m_device = nullptr;
    std::vector<QString> m_names;
};

} // namespace ts::tuner
