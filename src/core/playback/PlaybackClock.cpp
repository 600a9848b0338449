/*
 * Keeps the shown moment as an anchor position plus the steady time it was set: paused, the
 * position stays at the anchor; playing, elapsed wall time times speed is added. Speed, Play and
 * Pause re-anchor first, so the position never jumps.
 */
#include "playback/PlaybackClock.h"

double PlaybackClock::PositionMs(Steady::time_point now) const
{
    if (!m_playing)
        return m_anchorMs;
    const double elapsedMs = std::chrono::duration<double, std::milli>(now - m_anchorTime).count();
    return m_anchorMs + elapsedMs * m_speed;
}

void PlaybackClock::SetPosition(double ms, Steady::time_point now)
{
    m_anchorMs = ms;
    m_anchorTime = now;
}

void PlaybackClock::SetSpeed(double speed, Steady::time_point now)
{
    // Re-anchoring first makes time already elapsed count at the old speed: 1000 ms at speed 2
    // from 0 gives 2000, and speed 4 then goes on from 2000.
    SetPosition(PositionMs(now), now);
    m_speed = speed;
}

void PlaybackClock::Play(Steady::time_point now)
{
    SetPosition(PositionMs(now), now);
    m_playing = true;
}

void PlaybackClock::Pause(Steady::time_point now)
{
    SetPosition(PositionMs(now), now);
    m_playing = false;
}
