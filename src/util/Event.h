// A manual-reset event: once set it stays set, releasing every waiter, until
// it is reset. Used for the hand-over between the audio thread and the render
// workers, and by the stream readers.
#pragma once

#include <condition_variable>
#include <mutex>

namespace tv {

class Event {
public:
    explicit Event(bool initiallySet = false) : signalled_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set()
    {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        cond_.notify_all();
    }

    void reset()
    {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }

    void wait()
    {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [this] { return signalled_; });
    }

    // Returns whether the event was set within the time.
    bool waitFor(int milliseconds)
    {
        std::unique_lock lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
    }

    bool isSet()
    {
        std::lock_guard lock(mutex_);
        return signalled_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_;
};

} // namespace tv
