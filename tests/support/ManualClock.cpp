/*
 * A clock that moves only when the test advances it. Now is a fixed origin plus the elapsed time.
 * Each waiting thread counts itself as asleep under the mutex. Advance and Settle wait until the
 * count reaches the number of waiters, so a step starts only once every thread has finished
 * reacting to the one before. A generation counter wakes the sleepers after each change.
 */
#include "ManualClock.h"

using namespace std::chrono;

// The origin is a fixed steady_clock point, not the real now, so the times a test sees do not
// depend on when it runs.
ManualClock::ManualClock(int waiters, int64_t startWallMs)
    : m_waiters(waiters), m_origin(steady_clock::time_point(hours(1000))), m_originWallMs(startWallMs)
{
}

ChannelClock::TimePoint ManualClock::Now() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_origin + m_elapsed;
}

int64_t ManualClock::WallMs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_originWallMs + m_elapsed.count();
}

int64_t ManualClock::ElapsedMs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_elapsed.count();
}

bool ManualClock::WaitUntil(TimePoint deadline, const std::function<bool()>& wake)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The wake test comes before the deadline, so a thread that is woken returns false even
        // when its time is also up.
        if (wake && wake())
            return false;
        if (m_origin + m_elapsed >= deadline)
            return true;
        // Counted once per change of the clock: a change sets the count back
        // to 0 and every sleeper counts itself again once it sleeps anew.
        ++m_sleeping;
        // Wakes Advance or Settle so they check the sleeping count again.
        m_changed.notify_all();
        const uint64_t generation = m_generation;
        // Sleepers wake only when the generation changes, that is, on Advance or Notify, never by
        // themselves.
        m_changed.wait(lock, [&] { return m_generation != generation; });
    }
}

void ManualClock::Notify()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_sleeping = 0;
    m_changed.notify_all();
}

bool ManualClock::SettledLocked() const
{
    return m_sleeping >= m_waiters;
}

bool ManualClock::Settle()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, seconds(10), [this] { return SettledLocked(); });
}

bool ManualClock::Advance(milliseconds by, milliseconds step)
{
    while (by.count() > 0) {
        // by is split into steps: 25 ms in steps of 10 gives 10, 10, then 5.
        const milliseconds now = std::min(by, step);
        by -= now;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Gives up after 10 real seconds if some waiter never gets back to waiting.
            if (!m_changed.wait_for(lock, seconds(10), [this] { return SettledLocked(); }))
                return false;
            m_elapsed += now;
            ++m_generation;
            // Every sleeper looks at the new time; those still early sleep again.
            m_sleeping = 0;
            m_changed.notify_all();
        }
    }
    return Settle();
}
