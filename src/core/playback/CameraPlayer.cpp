/*
 * Plays one camera's recordings. A worker thread decodes pictures from the listed files into a
 * queue ahead of the playback time, and the caller's thread picks the picture due at each moment.
 * Callers post requests under m_mutex (a new file list, a move, how far ahead to decode) and wake
 * the worker. Run turns these into SeekWork and DecodeOne steps, which run with the lock released
 * and report back through Push, SetKnownUntil and ReachedEnd. Each seek bumps m_generation, and
 * results carrying an older generation are dropped.
 */
#include "playback/CameraPlayer.h"

#include "app/Log.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

// Marks m_knownUntil as unknown right after a seek, which keeps Run from decoding until SeekWork
// has placed the cursor. LastWrittenMs also returns it when stat fails.
constexpr int64_t kMinTime = std::numeric_limits<int64_t>::min();
// A move this far ahead of the decoded pictures is decoded up to rather than sought.
constexpr int64_t kReachMs = 1000;

int64_t LastWrittenMs(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return kMinTime;
    return int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

} // namespace

CameraPlayer::CameraPlayer(int camera) : CameraPlayer(camera, Options()) {}

CameraPlayer::CameraPlayer(int camera, Options options) : m_camera(camera), m_options(options)
{
    m_thread = std::thread(&CameraPlayer::Run, this);
}

CameraPlayer::~CameraPlayer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock so that Run cannot check m_stop and then start waiting after the
        // notification. The join then waits for any decode step in progress.
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CameraPlayer::SetRecordings(std::vector<RecordingFile> files)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files = std::move(files);
        // The worker copies the list into m_threadFiles on its next turn, so its long steps read a
        // list that cannot change under them.
        m_filesChanged = true;
        // A new file, or a file grown: the end may not be the end any more.
        if (m_atEnd)
            m_knownUntil = m_knownBeforeEnd;
        m_atEnd = false;
        m_waitingForData = false;
    }
    m_wake.notify_all();
}

void CameraPlayer::MoveTo(int64_t ms)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Example: pictures are queued from 9000 and known up to 10000. A move to 10800 is only
        // 800 ms past the decoded range and is decoded up to. A move to 11500 or to 8000 seeks.
        const bool reachable = !m_seekPending && !m_queue.empty() && m_queue.front().timeMs <= ms &&
                               (ms <= m_knownUntil || ms - m_knownUntil <= kReachMs);
        if (reachable) {
            m_aheadUntil = std::max(m_aheadUntil, ms);
            return;
        }
        m_seekPending = true;
        m_seekMs = ms;
        // A new generation turns any Push, SetKnownUntil or ReachedEnd from work started before
        // this move into a no-op.
        ++m_generation;
        m_queue.clear();
        m_knownUntil = kMinTime;
        m_aheadUntil = ms;
        m_atEnd = false;
        m_waitingForData = false;
        m_atLiveEdge = false;
    }
    m_wake.notify_all();
}

void CameraPlayer::DecodeAhead(int64_t untilMs)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_aheadUntil only grows. The worker is woken only when the decoded range falls short of
        // the new target.
        if (untilMs > m_aheadUntil) {
            m_aheadUntil = untilMs;
            wake = m_knownUntil < untilMs;
        }
    }
    if (wake)
        m_wake.notify_all();
}

int64_t CameraPlayer::FileEndLocked(const RecordingFile& file) const
{
    // What the file itself holds beats the index's guess (a file still being
    // written, or cut, lasts as far as its last write there).
    const auto decoded = m_decodedEnds.find(file.videoId);
    // Called with m_mutex held. Decoded ends are written by Push and DecodeOne from the index's
    // slot count.
    return decoded == m_decodedEnds.end() ? file.endMs : decoded->second;
}

const RecordingFile* CameraPlayer::FileAtLocked(int64_t ms) const
{
    const RecordingFile* found = nullptr;
    for (const RecordingFile& file : m_files) {
        // Relies on the list being in start order. Among files that contain ms, the last one
        // listed wins.
        if (file.startMs > ms)
            break;
        if (ms < FileEndLocked(file))
            found = &file;
    }
    return found;
}

CameraPlayer::View CameraPlayer::Pick(int64_t ms)
{
    View view;
    bool consumed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Drops superseded pictures, leaving in front the newest one due at or before ms. Example:
        // with 1000, 1040 and 1080 queued and ms at 1050, only 1000 is dropped.
        while (m_queue.size() >= 2 && m_queue[1].timeMs <= ms) {
            m_queue.pop_front();
            consumed = true;
        }
        // Ready when ms lies in the decoded range, the end was reached, or a later picture is
        // already queued.
        view.ready = ms <= m_knownUntil || m_atEnd || (!m_queue.empty() && m_queue.back().timeMs > ms);
        const RecordingFile* file = FileAtLocked(ms);
        const auto broken = file ? m_broken.find(file->videoId) : m_broken.end();
        if (!m_queue.empty() && m_queue.front().timeMs <= ms) {
            const Queued& front = m_queue.front();
            int64_t endMs = front.timeMs;
            for (const RecordingFile& f : m_files)
                if (f.videoId == front.videoId)
                    endMs = FileEndLocked(f);
            // A picture stays on screen until holdMs past its file's end. After that, the cases
            // below describe the gap.
            if (ms < endMs + m_options.holdMs) {
                view.shows = CameraShows::Picture;
                view.pictureMs = front.timeMs;
                view.frame = front.frame;
                view.path = front.path;
                view.slot = front.slot;
                view.timeBurntIn = front.timeBurntIn;
            }
        }
        if (view.shows != CameraShows::Picture) {
            // The order matters: a broken file is reported first, then a file still loading, then
            // a missing one. Outside any file, the answer is NoRecording once decoding has caught
            // up.
            if (file && broken != m_broken.end()) {
                view.shows = broken->second;
                view.path = file->path;
                view.ready = true;
            } else if (file && !file->missing && !view.ready) {
                view.shows = CameraShows::Loading;
                // The last picture stays visible under the loading state.
                if (!m_queue.empty())
                    view.frame = m_queue.front().frame;
            } else if (file && file->missing) {
                view.shows = CameraShows::Missing;
                view.path = file->path;
                view.ready = true;
            } else {
                view.shows = view.ready ? CameraShows::NoRecording : CameraShows::Loading;
            }
        }
    }
    // Popping freed room under maxQueued, so the worker may decode more.
    if (consumed)
        m_wake.notify_all();
    return view;
}

int64_t CameraPlayer::KnownUntil() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // After ReachedEnd nothing more will come, so every time counts as known. Otherwise the newest
    // queued picture shows that every time before it is covered.
    if (m_atEnd)
        return kNever;
    int64_t known = m_knownUntil;
    if (!m_queue.empty())
        known = std::max(known, m_queue.back().timeMs - 1);
    return known;
}

int64_t CameraPlayer::NextPictureAfter(int64_t ms) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Queued& q : m_queue)
        if (q.timeMs > ms)
            return q.timeMs;
    return -1;
}

bool CameraPlayer::AtLiveEdge() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_atLiveEdge;
}

bool CameraPlayer::HasRecordingAfter(int64_t ms) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Queued& q : m_queue)
        if (q.timeMs > ms)
            return true;
    for (const RecordingFile& file : m_files)
        if (!file.missing && m_broken.count(file.videoId) == 0 && FileEndLocked(file) > ms)
            return true;
    return false;
}

void CameraPlayer::Run()
{
    SetThreadName("play " + std::to_string(m_camera));
    std::unique_lock<std::mutex> lock(m_mutex);
    // Each turn does one thing, in priority order: take a new file list, run a pending seek,
    // decode one picture, poll a growing file, or sleep until woken. The generation is read before
    // the lock is released so that the step's results can be matched against later moves.
    while (!m_stop) {
        if (m_filesChanged) {
            m_threadFiles = m_files;
            m_filesChanged = false;
        }
        if (m_seekPending) {
            const int64_t ms = m_seekMs;
            const uint64_t generation = m_generation;
            m_seekPending = false;
            lock.unlock();
            SeekWork(ms, generation);
            lock.lock();
            continue;
        }
        // No decoding happens while the queue is full, the decoded range already reaches the
        // target, or no seek has placed the cursor yet.
        const bool wantMore = !m_atEnd && m_queue.size() < m_options.maxQueued &&
                              m_knownUntil < m_aheadUntil && m_knownUntil != kMinTime;
        if (wantMore && !m_waitingForData) {
            const uint64_t generation = m_generation;
            lock.unlock();
            DecodeOne(generation);
            lock.lock();
            continue;
        }
        if (m_waitingForData) {
            m_wake.wait_for(lock, m_options.growPoll);
            m_waitingForData = false; // look at the file again
            continue;
        }
        m_wake.wait(lock);
    }
}

std::unique_ptr<RecordingDecoder> CameraPlayer::OpenFile(const RecordingFile& file)
{
    // A decoder opened in advance by PrepareNext is handed over once. Clearing the file keeps it
    // from matching again.
    if (m_prepared.decoder && m_prepared.file.videoId == file.videoId) {
        m_prepared.file = RecordingFile();
        return std::move(m_prepared.decoder);
    }
    auto decoder = std::make_unique<RecordingDecoder>();
    const RecordingDecoder::OpenResult opened = decoder->Open(file.path);
    if (opened == RecordingDecoder::OpenResult::Opened)
        return decoder;
    // A file just begun may not have its header on disk yet (an MP4 writer
    // writes it with its first fragment): it is tried again later, not
    // taken for a broken one.
    const int64_t written = LastWrittenMs(file.path);
    // Only a file still marked Writing and changed within growingWithinMs gets this grace. Any
    // other failure is recorded in m_broken, which Pick shows and HasRecordingAfter skips.
    if (opened == RecordingDecoder::OpenResult::Unreadable && file.state == RecordingState::Writing &&
        written != kMinTime && NowUnixMs() - written < m_options.growingWithinMs)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_broken[file.videoId] =
        opened == RecordingDecoder::OpenResult::Missing ? CameraShows::Missing : CameraShows::Unreadable;
    return nullptr;
}

void CameraPlayer::Push(uint64_t generation, const RecordingFile& file, RecordingDecoder::Picture picture)
{
    const MediaIndex& index = m_cursor.decoder->Index();
    // Picture times are the file's start plus the slot's offset. The end comes from the slot
    // count, so it grows with the index.
    const int64_t timeMs = file.startMs + index.SlotOffsetMs(picture.slot);
    const int64_t endMs = file.startMs + index.SlotOffsetMs(index.SlotCount());
    m_threadLastMs = timeMs;
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_threadLastMs above is set even for a stale generation, since it tracks the worker's own
    // position, which PrepareNext reads.
    if (generation != m_generation)
        return;
    m_atLiveEdge = false;
    m_decodedEnds[file.videoId] = endMs;
    m_queue.push_back(Queued{timeMs, file.videoId, picture.slot, std::move(picture.frame), file.path,
                             index.HasBurntInTime()});
    m_knownUntil = std::max(m_knownUntil, timeMs);
}

void CameraPlayer::SetKnownUntil(uint64_t generation, int64_t ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (generation == m_generation)
        m_knownUntil = std::max(m_knownUntil, ms);
}

void CameraPlayer::SeekWork(int64_t ms, uint64_t generation)
{
    // The file that holds ms, else the first one after it.
    const std::vector<RecordingFile>& files = m_threadFiles;
    size_t at = files.size();
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].startMs > ms)
            break;
        // The choice uses the index's endMs plus holdMs, so a time just past a file's end still
        // selects that file.
        if (!files[i].missing && ms < files[i].endMs + m_options.holdMs)
            at = i;
    }
    m_threadLastMs = ms;
    if (at < files.size()) {
        const RecordingFile& file = files[at];
        if (!m_cursor.decoder || m_cursor.file.videoId != file.videoId) {
            m_cursor = Cursor();
            m_cursor.decoder = OpenFile(file);
        }
        m_cursor.file = file;
        if (m_cursor.decoder) {
            RecordingDecoder& decoder = *m_cursor.decoder;
            // The file may have grown since it was opened, so the index is reread before ms is
            // mapped to a slot.
            decoder.Index().Refresh();
            const int64_t slot = decoder.Index().SlotAtMs(ms - file.startMs);
            RecordingDecoder::Picture picture;
            if (decoder.Seek(slot, picture) == RecordingDecoder::Step::Picture) {
                Push(generation, file, std::move(picture));
                SetKnownUntil(generation, ms);
                return;
            }
        }
        // Unreadable, or nothing decodable up to ms: on to what follows.
        m_cursor.decoder.reset();
    } else {
        m_cursor = Cursor();
        m_cursor.file.startMs = ms - 1; // the next file starts at ms or later
    }
    SetKnownUntil(generation, ms);
    // With no following playable file, the player is at its end.
    if (!AdvanceFile())
        ReachedEnd(generation);
}

void CameraPlayer::ReachedEnd(uint64_t generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_atLiveEdge = false;
    if (generation == m_generation) {
        m_atEnd = true;
        m_knownBeforeEnd = m_knownUntil;
        // kNever makes every time count as known. The value before it is kept for SetRecordings to
        // restore.
        m_knownUntil = kNever;
    }
}

// Moves the cursor to the first playable file after the cursor's file (by
// its place in the list, or by start when it is no longer listed), with its
// decoder ready at its start.
bool CameraPlayer::AdvanceFile()
{
    const std::vector<RecordingFile>& files = m_threadFiles;
    size_t from = 0;
    const auto listed = std::find_if(files.begin(), files.end(), [&](const RecordingFile& f) {
        // A cursor whose file id is 0 never matches, which sends the search to the start-time
        // fallback.
        return m_cursor.file.videoId != 0 && f.videoId == m_cursor.file.videoId;
    });
    if (listed != files.end()) {
        from = size_t(listed - files.begin()) + 1;
    } else {
        while (from < files.size() && files[from].startMs <= m_cursor.file.startMs)
            ++from;
    }
    for (size_t i = from; i < files.size(); ++i) {
        if (files[i].missing)
            continue;
        Cursor next;
        next.file = files[i];
        next.decoder = OpenFile(files[i]);
        // Files that are broken or cannot be opened yet are passed over, so playback continues
        // with the next one.
        if (!next.decoder)
            continue;
        m_cursor = std::move(next);
        return true;
    }
    return false;
}

void CameraPlayer::DecodeOne(uint64_t generation)
{
    if (!m_cursor.decoder) {
        if (!AdvanceFile())
            ReachedEnd(generation);
        return;
    }
    RecordingDecoder& decoder = *m_cursor.decoder;
    RecordingDecoder::Picture picture;
    const RecordingDecoder::Step step = decoder.Next(picture);
    if (step == RecordingDecoder::Step::Picture) {
        Push(generation, m_cursor.file, std::move(picture));
        // A later file is opened in advance when the position nears the current file's end.
        PrepareNext();
        return;
    }
    // An End with an index that reread more slots means the file grew, so the next turn decodes
    // on.
    if (step == RecordingDecoder::Step::End && decoder.Index().Refresh())
        return; // grown meanwhile
    const MediaIndex& index = decoder.Index();
    const int64_t endMs = m_cursor.file.startMs + index.SlotOffsetMs(index.SlotCount());
    // The file is still being written. The known range and decoded end stop at its current length,
    // and Run polls until more arrives.
    if (step == RecordingDecoder::Step::End && IsGrowing(m_cursor.file)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation == m_generation) {
            m_decodedEnds[m_cursor.file.videoId] = endMs;
            m_knownUntil = std::max(m_knownUntil, endMs - 1);
            m_waitingForData = true;
            m_atLiveEdge = true;
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_atLiveEdge = false;
    }
    SetKnownUntil(generation, endMs - 1);
    // The file is finished or failed. The range is closed at the file's end and the decoder
    // dropped, so the next DecodeOne calls AdvanceFile from this file.
    m_cursor.decoder.reset(); // AdvanceFile goes on after m_cursor.file
}

bool CameraPlayer::IsGrowing(const RecordingFile& file) const
{
    if (m_cursor.decoder && m_cursor.decoder->Index().IsComplete())
        return false;
    // Only a camera's last file can still be written to.
    const std::vector<RecordingFile>& files = m_threadFiles;
    // Only the last listed file, marked Writing and changed within growingWithinMs, counts as
    // growing. A complete index rules it out first.
    if (files.empty() || files.back().videoId != file.videoId || file.state != RecordingState::Writing)
        return false;
    const int64_t written = LastWrittenMs(file.path);
    return written != kMinTime && NowUnixMs() - written < m_options.growingWithinMs;
}

void CameraPlayer::PrepareNext()
{
    if (m_prepared.decoder)
        return;
    const MediaIndex& index = m_cursor.decoder->Index();
    const int64_t endMs =
        std::max(m_cursor.file.endMs, m_cursor.file.startMs + index.SlotOffsetMs(index.SlotCount()));
    // Example: if prepareAheadMs were 2000, a file ending at 60000 gets its successor prepared
    // once decoding passes 58000.
    if (endMs - m_threadLastMs > m_options.prepareAheadMs)
        return;
    const std::vector<RecordingFile>& files = m_threadFiles;
    const auto current = std::find_if(files.begin(), files.end(), [&](const RecordingFile& f) {
        return f.videoId == m_cursor.file.videoId;
    });
    if (current == files.end())
        return;
    for (auto next = current + 1; next != files.end(); ++next) {
        if (next->missing)
            continue;
        auto decoder = std::make_unique<RecordingDecoder>();
        if (decoder->Open(next->path) != RecordingDecoder::OpenResult::Opened)
            return; // AdvanceFile reports it when it gets there
        m_prepared.decoder = std::move(decoder);
        m_prepared.file = *next;
        return;
    }
}
