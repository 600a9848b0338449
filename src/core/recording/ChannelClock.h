#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// The time a camera's channel lives by: when a camera counts as lost, when to
// try it again, when a file is due. The system clock in the program; tests put
// a manual clock in its place, so that minutes of losses, retries and cuts run
// in milliseconds and always the same way.
class ChannelClock
{
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~ChannelClock() = default;

    // Now on the steady clock (capture times are on it too).
    virtual TimePoint Now() const = 0;
    // Now as Unix milliseconds (file names, the index).
    virtual int64_t WallMs() const = 0;
    // Waits until deadline or until wake() is true, checked whenever Notify
    // is called. True when the deadline came first.
    virtual bool WaitUntil(TimePoint deadline, const std::function<bool()>& wake) = 0;
    // Someone changed what a waiter's wake() reads.
    virtual void Notify() = 0;

    // The Unix time of a moment on the steady clock.
    int64_t WallMsOf(TimePoint moment) const
    {
        return WallMs() - std::chrono::duration_cast<std::chrono::milliseconds>(Now() - moment).count();
    }

    // The real clocks, shared by every channel.
    static ChannelClock& System();
};

// The real clocks.
class SystemChannelClock : public ChannelClock
{
  public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    int64_t WallMs() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    bool WaitUntil(TimePoint deadline, const std::function<bool()>& wake) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return !m_wake.wait_until(lock, deadline, wake);
    }
    void Notify() override
    {
        // Taking the lock orders the change before a waiter's next check.
        { std::lock_guard<std::mutex> lock(m_mutex); }
        m_wake.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

inline ChannelClock& ChannelClock::System()
{
    static SystemChannelClock clock;
    return clock;
}
