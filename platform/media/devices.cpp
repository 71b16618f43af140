/*
 * Lists capture and output devices through GStreamer's device monitor and turns a device name into
 * a DeviceRef that can build a source element. A name resolves in a fixed order: empty or "None"
 * gives an empty ref, then the built-in synthetic names, then simulated video devices registered
 * at run time, then the monitor's list, matched without regard to case. Before each listing, the
 * PulseAudio device provider is parked or restored depending on whether a sound server answers on
 * its socket. DeviceRef owns one reference to its GstDevice: copying takes a new one, and
 * assignment and destruction drop the old one.
 */
#include "devices.h"

#include "gstinit.h"

#include <QByteArray>
#include <QMap>
#include <cstring>
#include <mutex>
#include <utility>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace ts::media {

const char *const kDefaultDevice = "Default";
const char *const kNoDevice = "None";
const char *const kTestPattern = "Test Pattern";
const char *const kTestTone = "Test Tone";
const char *const kShareVideoDevice = "Share Video Device";

DeviceRef::DeviceRef(const DeviceRef &o)
    : kind(o.kind), name(o.name), device(o.device ? GST_DEVICE(gst_object_ref(o.device)) : nullptr),
      nodePath(o.nodePath)
{
}

// The new reference is taken before the old one is dropped, so assigning a ref that shares the
// same device never frees it in between.
DeviceRef &DeviceRef::operator=(const DeviceRef &o)
{
    if (this != &o) {
        GstDevice *d = o.device ? GST_DEVICE(gst_object_ref(o.device)) : nullptr;
        if (device)
            gst_object_unref(device);
        device = d;
        kind = o.kind;
        name = o.name;
        nodePath = o.nodePath;
    }
    return *this;
}

DeviceRef::~DeviceRef()
{
    if (device)
        gst_object_unref(device);
}

// Returns nullptr for ShareVideo and None, when the test pattern's description fails to parse, and
// when audiotestsrc cannot be made. The System case relies on device being set, as FromMonitor
// does.
GstElement *DeviceRef::CreateSource() const
{
    switch (kind) {
    case Kind::System:
        return gst_device_create_element(device, nullptr);
    case Kind::TestPattern: {
        // Moving test picture with the wall-clock time burnt into every frame.
        GError *err = nullptr;
        // TRUE ghosts the unlinked source pad of the last element, so the bin exposes one src pad
        // giving 720 x 576 I420 at 30 frames per second.
        GstElement *bin = gst_parse_bin_from_description(
            "videotestsrc is-live=true pattern=smpte ! "
            "video/x-raw,format=I420,width=720,height=576,framerate=30/1,pixel-aspect-ratio=1/1 ! "
            "clockoverlay time-format=\"%d/%m/%Y %H:%M:%S\" halignment=right valignment=bottom "
            "font-desc=\"Sans 24\" shaded-background=true",
            TRUE, &err);
        // A parse can report an error and still return a partial bin, so both are freed.
        if (err) {
            g_error_free(err);
            if (bin)
                gst_object_unref(bin);
            return nullptr;
        }
        return bin;
    }
    case Kind::TestTone: {
        GstElement *e = gst_element_factory_make("audiotestsrc", nullptr);
        if (e)
            g_object_set(e, "is-live", TRUE, "wave", 0 /* sine */, "freq", 440.0, "volume", 0.2, nullptr);
        return e;
    }
    case Kind::ShareVideo:
    case Kind::None:
        break;
    }
    return nullptr;
}

namespace {

// device is a reference owned by the list until Release.
struct Listed {
    QString name;
    GstDevice *device;
    bool isDefault;
    QString path;
};

// Whether a PulseAudio (or PipeWire) sound server listens on its local socket. Asked without the
// server's client library, which leaves memory behind on every attempt no server answers.
bool SoundServerAnswers()
{
    QByteArray path;
    // The socket path is chosen in this order: PULSE_SERVER, PULSE_RUNTIME_PATH, XDG_RUNTIME_DIR,
    // then /run/user/<uid>. For example, XDG_RUNTIME_DIR=/run/user/1000 gives
    // /run/user/1000/pulse/native.
    const QByteArray server = qgetenv("PULSE_SERVER");
    if (!server.isEmpty()) {
        if (!server.startsWith("unix:"))
            return true; // a server elsewhere on the network: only its client can tell
        path = server.mid(5);
    } else if (const QByteArray runtime = qgetenv("PULSE_RUNTIME_PATH"); !runtime.isEmpty()) {
        path = runtime + "/native";
    } else {
        QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
        if (runtimeDir.isEmpty())
            runtimeDir = "/run/user/" + QByteArray::number(::getuid());
        path = runtimeDir + "/pulse/native";
    }
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // A path too long for sun_path, like a failed socket call, counts as answering. Every case
    // that cannot be decided keeps the provider listed.
    if (size_t(path.size()) >= sizeof(addr.sun_path))
        return true;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    // Only a successful connect counts; the socket is closed at once.
    const bool answers = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return answers;
}

// The PulseAudio device provider takes part in the listings only while a sound server answers:
// its probe leaks its client whenever none does, and the listings repeat while a device is
// missing. The provider's factory is parked out of the registry meanwhile. Loading the sound
// plugin (its sink plays the sound monitor) registers the provider again, so every listing
// looks for it anew.
void ParkSoundServerProvider()
{
    static std::mutex mutex;
    // Static state shared by all listings. The mutex keeps listings on different threads from
    // parking or restoring the provider at the same time.
    static GstPluginFeature *parked = nullptr; // guarded by mutex; our reference
    std::lock_guard lock(mutex);
    GstRegistry *registry = gst_registry_get();
    GstPluginFeature *present = gst_registry_lookup_feature(registry, "pulsedeviceprovider");
    // If a server answers and the provider is parked but absent, it goes back into the registry.
    // If the provider is parked and also registered again, the parked reference is dropped. The
    // lookup's own reference is released in both cases.
    if (SoundServerAnswers()) {
        if (parked && !present)
            gst_registry_add_feature(registry, std::exchange(parked, nullptr)); // takes our reference
        else if (parked)
            gst_object_unref(std::exchange(parked, nullptr));
        if (present)
            gst_object_unref(present);
    } else if (present) {
        gst_registry_remove_feature(registry, present);
        if (parked)
            gst_object_unref(present);
        else
            parked = present;
    }
}

// Devices of one class as the device monitor lists them (references owned by the caller).
std::vector<Listed> Monitor(const char *klass)
{
    std::vector<Listed> out;
    // Gives an empty list when GStreamer cannot be initialized.
    if (!EnsureGstInitialized())
        return out;
    ParkSoundServerProvider();
    GstDeviceMonitor *mon = gst_device_monitor_new();
    gst_device_monitor_add_filter(mon, klass, nullptr);
    GList *devs = gst_device_monitor_get_devices(mon);
    for (GList *l = devs; l; l = l->next) {
        GstDevice *d = GST_DEVICE(l->data);
        gchar *n = gst_device_get_display_name(d);
        Listed item{QString::fromUtf8(n), d, false, {}};
        g_free(n);
        if (GstStructure *p = gst_device_get_properties(d)) {
            gboolean def = FALSE;
            if (gst_structure_get_boolean(p, "is-default", &def))
                item.isDefault = def;
            // The node path comes from the first key present, trying api.v4l2.path before
            // device.path.
            for (const char *key : {"api.v4l2.path", "device.path"}) {
                if (const char *v = gst_structure_get_string(p, key)) {
                    item.path = QString::fromUtf8(v);
                    break;
                }
            }
            gst_structure_free(p);
        }
        out.push_back(item);
    }
    g_list_free(devs); // the references move into `out`
    gst_device_monitor_stop(mon);
    gst_object_unref(mon);
    return out;
}

void Release(std::vector<Listed> &v)
{
    for (auto &d : v)
        gst_object_unref(d.device);
    v.clear();
}

QStringList Names(const char *klass)
{
    auto v = Monitor(klass);
    QStringList names;
    for (auto &d : v)
        names << d.name;
    Release(v);
    return names;
}

// "Default" picks the device flagged is-default, or else the first one listed. Any other name
// takes the first case-insensitive match. ref.name keeps the name as asked, not the display name.
// With no match, the default-constructed ref is returned.
DeviceRef FromMonitor(const char *klass, const QString &name)
{
    DeviceRef ref;
    auto v = Monitor(klass);
    const Listed *pick = nullptr;
    if (name.compare(QLatin1String(kDefaultDevice), Qt::CaseInsensitive) == 0) {
        for (auto &d : v)
            if (d.isDefault) {
                pick = &d;
                break;
            }
        if (!pick && !v.empty())
            pick = &v.front();
    } else {
        for (auto &d : v)
            if (d.name.compare(name, Qt::CaseInsensitive) == 0) {
                pick = &d;
                break;
            }
    }
    if (pick) {
        ref.kind = DeviceRef::Kind::System;
        ref.name = name;
        ref.device = GST_DEVICE(gst_object_ref(pick->device));
        ref.nodePath = pick->path;
    }
    Release(v);
    return ref;
}

bool Same(const QString &a, const char *b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Simulated video devices by name, with their V4L2 nodes; any thread.
std::mutex g_simulatedMutex;
// Simulated device name to V4L2 node path.
QMap<QString, QString> g_simulated;

QStringList SimulatedNames()
{
    std::lock_guard lock(g_simulatedMutex);
    return g_simulated.keys();
}

// Matches without regard to case. The ref takes the registered spelling, and its kind is
// TestPattern, so it plays the test picture while reporting the simulated node.
bool FindSimulated(const QString &name, DeviceRef &ref)
{
    std::lock_guard lock(g_simulatedMutex);
    for (auto it = g_simulated.cbegin(); it != g_simulated.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            ref.kind = DeviceRef::Kind::TestPattern;
            ref.name = it.key();
            ref.nodePath = it.value();
            return true;
        }
    }
    return false;
}

} // namespace

void AddSimulatedVideoDevice(const QString &name, const QString &nodePath)
{
    std::lock_guard lock(g_simulatedMutex);
    // QMap keys are case-sensitive: names differing only in case are all kept, and FindSimulated
    // returns the first in key order.
    g_simulated.insert(name, nodePath);
}

void RemoveSimulatedVideoDevice(const QString &name)
{
    std::lock_guard lock(g_simulatedMutex);
    g_simulated.remove(name);
}

QStringList VideoCaptureDevices()
{
    // Real devices come first, then the simulated ones, with Test Pattern always last.
    return Names("Video/Source") << SimulatedNames() << QString::fromLatin1(kTestPattern);
}

QStringList AudioCaptureDevices()
{
    return Names("Audio/Source") << QString::fromLatin1(kTestTone) << QString::fromLatin1(kShareVideoDevice);
}

QStringList AudioOutputDevices()
{
    return Names("Audio/Sink");
}

DeviceRef ResolveVideoDevice(const QString &name)
{
    DeviceRef ref;
    // A name of only spaces counts as no device. "None" is matched without trimming.
    if (name.trimmed().isEmpty() || Same(name, kNoDevice))
        return ref;
    if (Same(name, kTestPattern)) {
        ref.kind = DeviceRef::Kind::TestPattern;
        ref.name = QString::fromLatin1(kTestPattern);
        return ref;
    }
    // Simulated names are checked before the monitor, so one with a real device's name hides that
    // device.
    if (FindSimulated(name, ref))
        return ref;
    return FromMonitor("Video/Source", name);
}

DeviceRef ResolveAudioDevice(const QString &name)
{
    DeviceRef ref;
    if (name.trimmed().isEmpty() || Same(name, kNoDevice))
        return ref;
    if (Same(name, kTestTone)) {
        ref.kind = DeviceRef::Kind::TestTone;
        ref.name = QString::fromLatin1(kTestTone);
        return ref;
    }
    if (Same(name, kShareVideoDevice)) {
        ref.kind = DeviceRef::Kind::ShareVideo;
        ref.name = QString::fromLatin1(kShareVideoDevice);
        return ref;
    }
    return FromMonitor("Audio/Source", name);
}

DeviceRef ResolveAudioOutput(const QString &name)
{
    // Empty or "Default" gives the default-constructed ref; "None" is not special here and goes to
    // the monitor.
    if (name.trimmed().isEmpty() || Same(name, kDefaultDevice))
        return {};
    return FromMonitor("Audio/Sink", name);
}

} // namespace ts::media
