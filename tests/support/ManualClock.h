#pragma once

#include "recording/ChannelClock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A clock that moves only when the test says so. The threads that wait on it
// (a camera's channel, a scripted camera) run until they wait again; Advance
// returns once every one of them does, so each step of a test sees the same
// state every time, however busy the machine.
class ManualClock : public ChannelClock
{
  public:
    // waiters: how many threads live by this clock (one per camera).
    explicit ManualClock(int waiters, int64_t startWallMs = 1'700'000'000'000);

    TimePoint Now() const override;
    int64_t WallMs() const override;
    bool WaitUntil(TimePoint deadline, const std::function<bool()>& wake) override;
    void Notify() override;

    // Moves the clock on in steps of at most step, waiting after each until
    // every waiter waits again. False when they did not within a few real
    // seconds (a thread blocked elsewhere).
    bool Advance(std::chrono::milliseconds by,
                 std::chrono::milliseconds step = std::chrono::milliseconds(10));
    // Until every waiter waits for a moment after now.
    bool Settle();
    int64_t ElapsedMs() const; // since the clock was made

  private:
    bool SettledLocked() const;

    const int m_waiters;
    const TimePoint m_origin;
    const int64_t m_originWallMs;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::milliseconds m_elapsed{0};
    int m_sleeping = 0; // waiters asleep since the last change
    uint64_t m_generation = 0;
};
