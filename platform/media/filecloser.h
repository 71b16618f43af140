#pragma once
// One named thread that closes the files the logger has finished: it stops each file's bin and
// closes its descriptor, one after the other, so that neither the main thread nor a streaming
// thread waits for a slow file system to take the last bytes.
//
// Thread ownership: the thread belongs to the closer; it is started by the constructor, named
// "ts-fileclose", and joined by the destructor after every job posted has run (a file is never
// left half closed). Post and WaitIdle may be called from any thread but the closer's own.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ts::media {

class FileCloser {
public:
    using Job = std::function<void()>;
    FileCloser();
    ~FileCloser();
    FileCloser(const FileCloser &) = delete;
    FileCloser &operator=(const FileCloser &) = delete;

    void Post(Job job);
    // Waits until no job is due or running; false when `ms` passed first.
    bool WaitIdle(int ms);

private:
    void Run();

    std::mutex m_mutex; // guards the fields below but m_thread
    std::condition_variable m_wake, m_idle;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread; // last: started when everything above exists
};

} // namespace ts::media
