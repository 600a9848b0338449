#pragma once

#include "playback/CameraPlayer.h"
#include "playback/PlaybackClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Up to four cameras on one clock: every camera shows its picture at or
// before the clock's moment, while playing, seeking and changing speed. A
// camera still decoding holds the clock back (up to kLongestHold), so the
// pictures shown together are from the same moment; a camera with nothing
// recorded then says so.
//
// All calls on one thread (the GUI's); Present() is called at display rate
// while NeedsTicks().
class PlaybackGroup
{
  public:
    using Steady = PlaybackClock::Steady;
    static constexpr int kMaxCameras = 4;
    static constexpr double kSpeeds[] = {0.5, 1, 2, 4, 8, 16};
    // A camera that makes the others wait longer than this is left behind.
    static constexpr std::chrono::milliseconds kLongestHold{2000};

    struct CameraView
    {
        int camera = 0;
        CameraPlayer::View view;
    };
    struct Presentation
    {
        int64_t positionMs = 0;
        bool playing = false;
        bool waiting = false; // the clock is held for a camera still decoding
        bool ended = false;   // playing stopped at the end of what was recorded
        std::vector<CameraView> cameras;
    };

    explicit PlaybackGroup(std::function<Steady::time_point()> now = {},
                           CameraPlayer::Options options = CameraPlayer::Options());
    ~PlaybackGroup();

    // The cameras shown, in order (at most kMaxCameras; more are ignored).
    // Players of cameras still shown are kept.
    void SetCameras(const std::vector<int>& cameras);
    std::vector<int> Cameras() const;
    void SetRecordings(int camera, std::vector<RecordingFile> files);

    void Seek(int64_t ms);
    void Play();
    void Pause();
    bool IsPlaying() const { return m_clock.IsPlaying(); }
    void SetSpeed(double speed);
    double Speed() const { return m_clock.Speed(); }
    // The next speed of kSpeeds up or down; the same at either end.
    void Faster();
    void Slower();
    // One picture on or back, paused: the next or previous picture of the
    // first camera that shows one, the others following the clock.
    void StepForward();
    void StepBackward();

    // Plays only these stretches, one after another (sorted, may overlap);
    // empty: everything.
    void SetPlaylist(std::vector<std::pair<int64_t, int64_t>> stretches);
    bool HasPlaylist() const { return !m_playlist.empty(); }

    int64_t PositionMs() const;
    // What to show now.
    Presentation Present();
    // Whether Present() should be called again soon: playing, or a camera
    // is still decoding what it is to show.
    bool NeedsTicks() const { return m_clock.IsPlaying() || m_pending || m_steps != 0 || m_snapToPicture; }

  private:
    struct Slot
    {
        int camera = 0;
        std::unique_ptr<CameraPlayer> player;
        Steady::time_point waitingSince{};
        bool waiting = false;
    };

    Steady::time_point Now() const;
    // A playlist jump or end, when the clock has left the current stretch.
    bool FollowPlaylist(int64_t& ms, Steady::time_point now);
    // The clock and the players to ms, steps in progress kept.
    void MoveClock(int64_t ms);
    void Step(int direction);
    void ProcessSteps();

    std::function<Steady::time_point()> m_now;
    CameraPlayer::Options m_options;
    PlaybackClock m_clock;
    std::vector<Slot> m_slots;
    std::vector<std::pair<int64_t, int64_t>> m_playlist;
    int64_t m_lastShownMs = 0;
    std::vector<int64_t> m_lastPictureMs; // per slot, -1: none
    bool m_pending = false;
    int m_steps = 0;       // frame steps still to make: + forward, - back
    size_t m_stepSlot = 0; // the camera whose pictures the steps go by
    bool m_snapToPicture = false;
};
