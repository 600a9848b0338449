#include "playback/PlaybackGroup.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Pictures are kept decoded this far ahead of the clock, in wall time.
constexpr double kAheadWallMs = 300;
// Paused: a few pictures, for a step forward.
constexpr int64_t kAheadPausedMs = 200;
// A step when the next picture is not known yet: one slot.
constexpr int64_t kSlotMs = 40;

} // namespace

PlaybackGroup::PlaybackGroup(std::function<Steady::time_point()> now, CameraPlayer::Options options)
    : m_now(std::move(now)), m_options(options)
{
}

PlaybackGroup::~PlaybackGroup() = default;

PlaybackGroup::Steady::time_point PlaybackGroup::Now() const
{
    return m_now ? m_now() : Steady::now();
}

void PlaybackGroup::SetCameras(const std::vector<int>& cameras)
{
    std::vector<Slot> slots;
    for (int camera : cameras) {
        if (int(slots.size()) == kMaxCameras)
            break;
        Slot slot;
        slot.camera = camera;
        for (Slot& old : m_slots)
            if (old.camera == camera && old.player)
                slot.player = std::move(old.player);
        if (!slot.player) {
            slot.player = std::make_unique<CameraPlayer>(camera, m_options);
            slot.player->MoveTo(int64_t(std::floor(m_clock.PositionMs(Now()))));
        }
        slots.push_back(std::move(slot));
    }
    m_slots = std::move(slots);
    m_lastPictureMs.assign(m_slots.size(), -1);
    m_steps = 0;
    m_pending = true;
}

std::vector<int> PlaybackGroup::Cameras() const
{
    std::vector<int> cameras;
    for (const Slot& slot : m_slots)
        cameras.push_back(slot.camera);
    return cameras;
}

void PlaybackGroup::SetRecordings(int camera, std::vector<RecordingFile> files)
{
    for (Slot& slot : m_slots) {
        if (slot.camera == camera) {
            slot.player->SetRecordings(files);
            m_pending = true;
        }
    }
}

int64_t PlaybackGroup::PositionMs() const
{
    return int64_t(std::floor(m_clock.PositionMs(Now())));
}

void PlaybackGroup::Seek(int64_t ms)
{
    m_steps = 0;
    m_snapToPicture = false;
    MoveClock(ms);
}

void PlaybackGroup::MoveClock(int64_t ms)
{
    m_clock.SetPosition(double(ms), Now());
    m_lastShownMs = ms;
    for (Slot& slot : m_slots) {
        slot.player->MoveTo(ms);
        slot.waiting = false;
    }
    m_pending = true;
}

void PlaybackGroup::Play()
{
    m_steps = 0;
    m_snapToPicture = false;
    m_clock.Play(Now());
    m_pending = true;
}

void PlaybackGroup::Pause()
{
    m_clock.Pause(Now());
}

void PlaybackGroup::SetSpeed(double speed)
{
    m_clock.SetSpeed(speed, Now());
}

void PlaybackGroup::Faster()
{
    for (double speed : kSpeeds) {
        if (speed > m_clock.Speed()) {
            SetSpeed(speed);
            return;
        }
    }
}

void PlaybackGroup::Slower()
{
    for (auto it = std::rbegin(kSpeeds); it != std::rend(kSpeeds); ++it) {
        if (*it < m_clock.Speed()) {
            SetSpeed(*it);
            return;
        }
    }
}

void PlaybackGroup::StepForward()
{
    Step(+1);
}

void PlaybackGroup::StepBackward()
{
    Step(-1);
}

void PlaybackGroup::Step(int direction)
{
    Pause();
    if (m_steps == 0) {
        // The lead: the first camera that shows a picture.
        m_stepSlot = 0;
        for (size_t i = 0; i < m_slots.size(); ++i) {
            if (m_lastPictureMs[i] >= 0) {
                m_stepSlot = i;
                break;
            }
        }
    }
    m_steps += direction;
    if (m_slots.empty()) {
        MoveClock(PositionMs() + m_steps * kSlotMs);
        m_steps = 0;
        return;
    }
    ProcessSteps();
}

// Steps are made one at a time, each from the picture the lead camera shows
// once the step before has settled; keys pressed quickly queue up.
void PlaybackGroup::ProcessSteps()
{
    if (m_steps == 0 && m_snapToPicture && !m_slots.empty()) {
        // After a step back the clock sits just before the picture stepped
        // from; once the picture is known, the clock takes its time. The
        // other cameras go back with it: their pictures already picked may
        // lie after that time, and a player never looks back by itself.
        const CameraPlayer::View view = m_slots[m_stepSlot].player->Pick(PositionMs());
        if (view.ready) {
            m_snapToPicture = false;
            if (view.shows == CameraShows::Picture && view.pictureMs != PositionMs())
                MoveClock(view.pictureMs);
        }
    }
    while (m_steps != 0) {
        CameraPlayer& lead = *m_slots[m_stepSlot].player;
        const int64_t now = PositionMs();
        const CameraPlayer::View view = lead.Pick(now);
        if (!view.ready)
            return;
        const int64_t from = view.shows == CameraShows::Picture ? view.pictureMs : now;
        if (m_steps > 0) {
            const int64_t next = lead.NextPictureAfter(from);
            if (next < 0) {
                if (!lead.HasRecordingAfter(now)) {
                    m_steps = 0; // nothing after: stay
                    return;
                }
                lead.DecodeAhead(now + kAheadPausedMs);
                return;
            }
            MoveClock(next);
            --m_steps;
        } else {
            // The picture at or before the moment just before the one shown.
            MoveClock(view.shows == CameraShows::Picture ? from - 1 : now - kSlotMs);
            ++m_steps;
            m_snapToPicture = true;
        }
    }
}

void PlaybackGroup::SetPlaylist(std::vector<std::pair<int64_t, int64_t>> stretches)
{
    std::sort(stretches.begin(), stretches.end());
    m_playlist.clear();
    for (const auto& s : stretches) {
        if (s.second <= s.first)
            continue;
        if (!m_playlist.empty() && s.first <= m_playlist.back().second)
            m_playlist.back().second = std::max(m_playlist.back().second, s.second);
        else
            m_playlist.push_back(s);
    }
}

bool PlaybackGroup::FollowPlaylist(int64_t& ms, Steady::time_point now)
{
    if (m_playlist.empty() || !m_clock.IsPlaying())
        return false;
    for (const auto& stretch : m_playlist) {
        if (ms < stretch.first) {
            Seek(stretch.first);
            ms = stretch.first;
            return true;
        }
        if (ms < stretch.second)
            return false;
    }
    // Past the last one: stop at its end.
    m_clock.Pause(now);
    Seek(m_playlist.back().second);
    ms = m_playlist.back().second;
    return true;
}

PlaybackGroup::Presentation PlaybackGroup::Present()
{
    const Steady::time_point now = Now();
    Presentation shown;
    ProcessSteps();
    int64_t ms = int64_t(std::floor(m_clock.PositionMs(now)));
    if (m_clock.IsPlaying() && ms < m_lastShownMs)
        ms = m_lastShownMs;
    FollowPlaylist(ms, now);

    // Hold the clock where a camera still lacks its picture.
    if (m_clock.IsPlaying()) {
        int64_t holdAt = ms;
        for (Slot& slot : m_slots) {
            const int64_t known = slot.player->KnownUntil();
            if (known >= ms) {
                slot.waiting = false;
                continue;
            }
            if (!slot.waiting) {
                slot.waiting = true;
                slot.waitingSince = now;
            }
            // A file still being written is waited for as long as it takes
            // (the clock stays at its newest picture); any other camera for
            // kLongestHold, then it skips ahead to the clock.
            if (slot.player->AtLiveEdge() || now - slot.waitingSince <= kLongestHold) {
                holdAt = std::min(holdAt, std::max(known, m_lastShownMs));
            } else {
                slot.player->MoveTo(ms);
                slot.waitingSince = now;
            }
        }
        if (holdAt < ms) {
            ms = holdAt;
            m_clock.SetPosition(double(ms), now);
            shown.waiting = true;
        }
    }

    const double aheadMs =
        m_clock.IsPlaying() ? kAheadWallMs * std::max(1.0, m_clock.Speed()) : kAheadPausedMs;
    bool pending = false;
    bool anyAfter = false;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        CameraPlayer& player = *m_slots[i].player;
        player.DecodeAhead(ms + int64_t(aheadMs));
        CameraView view;
        view.camera = m_slots[i].camera;
        view.view = player.Pick(ms);
        pending = pending || !view.view.ready;
        m_lastPictureMs[i] = view.view.shows == CameraShows::Picture ? view.view.pictureMs : -1;
        anyAfter = anyAfter || player.HasRecordingAfter(ms);
        shown.cameras.push_back(std::move(view));
    }
    // Nothing more to play anywhere: stop at the end.
    if (m_clock.IsPlaying() && !anyAfter && !m_slots.empty()) {
        m_clock.Pause(now);
        m_clock.SetPosition(double(ms), now);
        shown.ended = true;
    }
    m_pending = pending;
    shown.waiting = shown.waiting || m_steps != 0;
    m_lastShownMs = ms;
    shown.positionMs = ms;
    shown.playing = m_clock.IsPlaying();
    return shown;
}
