#pragma once

#include <chrono>

// The recorded moment being shown, in Unix ms: set by seeks, advanced by the
// steady clock times the speed while playing. One clock drives every camera
// of a view.
class PlaybackClock
{
  public:
    using Steady = std::chrono::steady_clock;

    double PositionMs(Steady::time_point now) const;
    void SetPosition(double ms, Steady::time_point now);
    void SetSpeed(double speed, Steady::time_point now);
    double Speed() const { return m_speed; }
    void Play(Steady::time_point now);
    void Pause(Steady::time_point now);
    bool IsPlaying() const { return m_playing; }

  private:
    double m_anchorMs = 0;
    Steady::time_point m_anchorTime{};
    double m_speed = 1.0;
    bool m_playing = false;
};
