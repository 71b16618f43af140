#pragma once
// The system calls the tuner layer makes on a V4L2 device node. The real backend calls the
// kernel; a simulated card can stand in for it where no card exists.
#include <string>

namespace ts::tuner {

class V4l2Backend {
public:
    virtual ~V4l2Backend() = default;
    // A descriptor, or -1 with errno set.
    virtual int Open(const std::string &path) = 0;
    virtual void Close(int fd) = 0;
    // 0, or -1 with errno set, as ioctl(2).
    virtual int Ioctl(int fd, unsigned long request, void *arg) = 0;
};

// open(2), close(2) and ioctl(2) on the real device nodes.
V4l2Backend &SystemBackend();

// The backend that new devices use: the system's unless another one was installed.
V4l2Backend &CurrentBackend();
// Installs a backend for the whole process (nullptr restores the system's).
void SetBackend(V4l2Backend *backend);

} // namespace ts::tuner
