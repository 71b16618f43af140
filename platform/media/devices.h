#pragma once
// Capture devices: what the system's device monitor lists, then the built-in synthetic devices.
#include <QString>
#include <QStringList>
#include <gst/gst.h>

namespace ts::media {

extern const char *const kDefaultDevice;      // "Default": the system's default device
extern const char *const kNoDevice;           // "None": no video device
extern const char *const kTestPattern;        // synthetic picture with a running clock
extern const char *const kTestTone;           // synthetic sound
extern const char *const kShareVideoDevice;   // the sound of the video device

// A device name resolved to something that can make a source element.
struct DeviceRef {
    enum class Kind { None, System, TestPattern, TestTone, ShareVideo };
    Kind kind = Kind::None;
    QString name;          // the listed name
    GstDevice *device = nullptr; // owned reference for Kind::System
    QString nodePath;      // V4L2 node of a system video device, when known

    DeviceRef() = default;
    DeviceRef(const DeviceRef &o);
    DeviceRef &operator=(const DeviceRef &o);
    ~DeviceRef();
    bool IsValid() const { return kind != Kind::None; }
    // A new source element for this device, or nullptr.
    GstElement *CreateSource() const;
};

// Names of the video capture devices: the system's, then "Test Pattern".
QStringList VideoCaptureDevices();
// Names of the audio capture devices: the system's, then "Test Tone", then "Share Video Device".
QStringList AudioCaptureDevices();
// Names of the system's audio output devices.
QStringList AudioOutputDevices();

// Resolves a name as given by the operator: "Default" is the system's default device, names
// compare without regard to case; empty, "None" or unknown names resolve to Kind::None.
DeviceRef ResolveVideoDevice(const QString &name);
DeviceRef ResolveAudioDevice(const QString &name);
DeviceRef ResolveAudioOutput(const QString &name);

// A video device that no device monitor lists: the synthetic picture, with the inputs and tuner
// of the V4L2 node given, reached through the tuner layer's current backend (a simulated card
// where no card can exist). Such devices are listed before "Test Pattern"; removing one makes it
// vanish as an unplugged card does.
void AddSimulatedVideoDevice(const QString &name, const QString &nodePath);
void RemoveSimulatedVideoDevice(const QString &name);

// Size and rate of the synthetic picture.
constexpr int kTestPatternWidth = 720;
constexpr int kTestPatternHeight = 576;
constexpr int kFrameRate = 30;

// The recorded sound: 44,100 Hz, 16-bit little-endian stereo, interleaved.
constexpr int kSoundRate = 44100;
constexpr int kSoundChannels = 2;
constexpr int kSoundBytesPerFrame = kSoundChannels * 2;

} // namespace ts::media
