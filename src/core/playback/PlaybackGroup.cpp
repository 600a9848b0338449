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
    m_stepPending = false;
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
    m_stepPending = false;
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
    m_stepPending = false;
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

int64_t PlaybackGroup::LeadPictureMs() const
{
    for (int64_t ms : m_lastPictureMs)
        if (ms >= 0)
            return ms;
    return -1;
}

void PlaybackGroup::StepForward()
{
    Pause();
    m_stepFromMs = PositionMs();
    m_stepSlot = 0;
    for (size_t i = 0; i < m_slots.size(); ++i) {
        if (m_lastPictureMs[i] >= 0) {
            m_stepSlot = i;
            break;
        }
    }
    if (m_slots.empty()) {
        Seek(m_stepFromMs + kSlotMs);
        return;
    }
    m_stepPending = true;
    FinishStep();
}

void PlaybackGroup::FinishStep()
{
    CameraPlayer& lead = *m_slots[m_stepSlot].player;
    const int64_t next = lead.NextPictureAfter(m_stepFromMs);
    if (next >= 0) {
        m_stepPending = false;
        Seek(next);
    } else if (!lead.HasRecordingAfter(m_stepFromMs)) {
        m_stepPending = false; // nothing after: stay
    } else {
        lead.DecodeAhead(m_stepFromMs + kAheadPausedMs);
    }
}

void PlaybackGroup::StepBackward()
{
    Pause();
    const int64_t shown = LeadPictureMs();
    // The picture at or before the moment just before the one shown.
    Seek((shown >= 0 ? shown : PositionMs()) - 1);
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
    if (m_stepPending)
        FinishStep();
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

    const double aheadMs = m_clock.IsPlaying() ? kAheadWallMs * std::max(1.0, m_clock.Speed()) : kAheadPausedMs;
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
    shown.waiting = shown.waiting || m_stepPending;
    m_lastShownMs = ms;
    shown.positionMs = ms;
    shown.playing = m_clock.IsPlaying();
    return shown;
}
