#pragma once
// A TV tuner card that exists only in memory, reached through the same V4L2 calls as a real
// one: several crossbar-like inputs of which one is routed at a time, audio inputs that follow
// the routed input, one analogue TV tuner with a TV band and an FM band, and a few stations.
#include "v4l2backend.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ts::tuner {

class SimulatedCard : public V4l2Backend {
public:
    struct Input {
        std::string name;
        bool tuner;
        uint32_t audioset;
    };

    explicit SimulatedCard(std::string path = "/dev/video-sim0");

    int Open(const std::string &path) override;
    void Close(int fd) override;
    int Ioctl(int fd, unsigned long request, void *arg) override;

    // Picture carriers (Hz) on which a station is received.
    void AddStation(uint64_t hz);
    void SetFmBand(bool present) { m_fm = present; }
    // A card without a tuner: no input is a tuner input and the tuner calls fail.
    void SetTunerPresent(bool present) { m_tunerPresent = present; }
    // Makes every call on open descriptors fail, as a card pulled out.
    void Unplug() { m_unplugged = true; }

    // What the card was told (for checks).
    uint64_t FrequencyHz() const;
    // Every frequency the card was told to take, in order, with the wall-clock time of the call
    // (milliseconds since the epoch).
    struct Tuning {
        int64_t atMs;
        uint64_t hz;
    };
    std::vector<Tuning> TuningLog() const;
    uint64_t Standard() const { return m_std; }
    int RoutedInput() const { return m_input; }
    int RoutedAudio() const { return m_audio; }
    int OpenCount() const { return int(m_fds.size()); }

private:
    std::string m_path;
    std::vector<Input> m_inputs;
    std::vector<std::string> m_audioInputs;
    std::set<int> m_fds;
    int m_nextFd = 100;
    int m_input = 1, m_audio = 1;
    uint32_t m_freq = 0; // 62.5 Hz units
    uint64_t m_std = 0;
    bool m_fm = true;
    bool m_tunerPresent = true;
    bool m_unplugged = false;
    std::set<uint64_t> m_stations;
    std::vector<Tuning> m_tunings;
    mutable std::mutex m_mutex;
};

} // namespace ts::tuner
