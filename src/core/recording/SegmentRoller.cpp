/*
 * Keeps a camera's recording cut into files of segmentLength seconds. RecordingFileWorker creates
 * the files and may call back on another thread. OnFileOpened queues its results under a mutex,
 * and the camera's thread picks them up in TakeOpenedFiles at the start of each BeforeFrame,
 * matching each by ticket to the current or the next file. The next file is opened prepareAhead
 * seconds before the boundary and swapped in on the first frame at or after it. While no file is
 * open, the camera's own packets are held from a key frame, so a file starts with one.
 */
#include "recording/SegmentRoller.h"

#include "capture/PacketFormat.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <cstdio>

namespace {

// Held packets at most (half a minute of a 25 fps stream): a stream whose key
// frames are further apart than that starts its file at the next one.
constexpr size_t kMostHeld = 750;

} // namespace

// Opened files are queued for the camera's thread. A finished file is reported Clean when
// complete, else Cut.
SegmentRoller::SegmentRoller(Config config, ChannelClock& clock, Listener& listener)
    : m_config(std::move(config)), m_clock(clock), m_listener(listener)
{
    m_files = std::make_unique<RecordingFileWorker>(
        [this](RecordingFileWorker::Opened opened) { OnFileOpened(std::move(opened)); },
        [this](RecordingWriter& writer, bool complete) {
            m_listener.OnFileFinished(writer, complete ? RecordingEnd::Clean : RecordingEnd::Cut);
        },
        m_config.fileThread == FileThread::Own ? RecordingFileWorker::Mode::OwnThread
                                               : RecordingFileWorker::Mode::CallerThread,
        m_config.threadName, m_config.quality, m_config.openRecordings);
}

SegmentRoller::~SegmentRoller()
{
    Shutdown();
}

void SegmentRoller::BeforeFrame(int64_t wallMs, Cut cut)
{
    // The order matters: files that arrived are taken first, then a missing file is requested,
    // then the segment is switched and the next one prepared.
    TakeOpenedFiles();
    // Only one request is outstanding at a time, and m_fileRetryAt keeps the back-off after a
    // failure.
    if (!m_writer && m_pendingTicket == 0 && m_clock.Now() >= m_fileRetryAt)
        RequestFile(time_t(wallMs / 1000));
    if (cut == Cut::Allowed)
        SwitchSegmentIfDue(wallMs);
    PrepareNextSegment(wallMs);
}

bool SegmentRoller::WantsFrame(ChannelClock::TimePoint captureTime) const
{
    return m_writer && m_writer->WantsFrame(captureTime);
}

void SegmentRoller::Write(const AVFrame* picture, ChannelClock::TimePoint captureTime, int64_t wallMs)
{
    if (!WantsFrame(captureTime))
        return;
    const bool first = m_writer->FramesWritten() == 0;
    // The start time is set before the first write, so the file's start is the first frame's wall
    // time.
    if (first)
        m_writer->SetStartWallMs(wallMs);
    Written(m_writer->WriteFrame(picture, captureTime), first, wallMs);
}

void SegmentRoller::WritePacket(const AVPacket& packet, const PacketFormat& format,
                                ChannelClock::TimePoint captureTime, int64_t wallMs)
{
    // A key frame drops everything held, since a file may start here.
    const bool key = packet.flags & AV_PKT_FLAG_KEY;
    if (key)
        ReleaseHeld();
    if (!m_writer) {
        // Without a file, holding starts only at a key frame and then takes every packet up to
        // kMostHeld. Past that, all held packets are dropped: with key frames 40 s apart at 25
        // fps, 750 packets fill after 30 s and holding resumes at the next key frame.
        if ((key || !m_held.empty()) && m_held.size() < kMostHeld) {
            HeldPacket held;
            held.packet = av_packet_clone(&packet);
            held.captureTime = captureTime;
            held.wallMs = wallMs;
            // A failed clone drops all held packets, so what is held never has a gap.
            if (!held.packet) {
                ReleaseHeld();
                return;
            }
            // The format is taken from the key frame and used for every held packet.
            if (key)
                m_heldFormat = std::make_unique<PacketFormat>(format);
            m_held.push_back(held);
        } else {
            ReleaseHeld();
        }
        return;
    }
    if (!m_held.empty()) {
        // The file that was awaited is here: it starts with the held key frame.
        std::vector<HeldPacket> held;
        // Swapping empties m_held even if a write fails. A failed write clears m_writer, so the
        // loop stops writing.
        held.swap(m_held);
        for (const HeldPacket& earlier : held)
            if (m_writer)
                WriteOnePacket(*earlier.packet, *m_heldFormat, earlier.captureTime, earlier.wallMs);
        // Every clone is freed, whether it was written or not.
        for (HeldPacket& earlier : held)
            av_packet_free(&earlier.packet);
        if (!m_writer)
            return;
    }
    WriteOnePacket(packet, format, captureTime, wallMs);
}

void SegmentRoller::ReleaseHeld()
{
    for (HeldPacket& held : m_held)
        av_packet_free(&held.packet);
    m_held.clear();
}

void SegmentRoller::WriteOnePacket(const AVPacket& packet, const PacketFormat& format,
                                   ChannelClock::TimePoint captureTime, int64_t wallMs)
{
    const bool first = m_writer->FramesWritten() == 0;
    if (first)
        m_writer->SetStartWallMs(wallMs);
    Written(m_writer->WritePacket(packet, format, captureTime), first, wallMs);
}

void SegmentRoller::Written(RecordingWriter::WriteResult result, bool first, int64_t wallMs)
{
    switch (result) {
    case RecordingWriter::WriteResult::Written:
        if (first) {
            m_listener.OnFileStarted(m_writer->Path(), wallMs);
            // The last three file starts are kept for FileAt.
            m_recentFiles.emplace_back(wallMs, m_writer->Path());
            if (m_recentFiles.size() > 3)
                m_recentFiles.erase(m_recentFiles.begin());
        }
        // A good write clears a reported problem, and only once.
        if (m_problem != WriteProblem::None)
            ReportProblem(WriteProblem::None, {});
        break;
    case RecordingWriter::WriteResult::Dropped:
        break;
    case RecordingWriter::WriteResult::Failed:
        HandleWriteFailure();
        break;
    }
}

void SegmentRoller::CountDroppedFrame()
{
    if (m_writer)
        m_writer->CountDroppedFrame();
}

void SegmentRoller::RequestFile(time_t start)
{
    // The ticket identifies which returned file answers this request.
    m_pendingTicket = m_files->Open(m_config.folder, start, m_config.deviceIndex);
}

void SegmentRoller::OnFileOpened(RecordingFileWorker::Opened opened)
{
    {
        std::lock_guard<std::mutex> lock(m_openedMutex);
        m_opened.push_back(std::move(opened));
    }
    // The flag is set after the push, so TakeOpenedFiles skips the lock while nothing waits.
    m_openedWaiting.store(true);
}

void SegmentRoller::TakeOpenedFiles()
{
    if (!m_openedWaiting.load())
        return;
    std::vector<RecordingFileWorker::Opened> opened;
    {
        std::lock_guard<std::mutex> lock(m_openedMutex);
        opened.swap(m_opened);
        // The flag is cleared under the lock. A push that races this either lands in this swap or
        // sets the flag again afterwards.
        m_openedWaiting.store(false);
    }
    for (RecordingFileWorker::Opened& file : opened) {
        // Ticket 0 means no request, so files for cancelled tickets fall through to the discard
        // branch.
        if (file.ticket != 0 && file.ticket == m_pendingTicket) {
            m_pendingTicket = 0;
            if (file.writer) {
                m_writer = std::move(file.writer);
                m_writerStart = file.start;
                m_noSpaceTries = 0;
            } else {
                const bool noSpace = file.failure == RecordingWriter::Failure::NoSpace;
                // A full disk: soon again a few times (space is being freed),
                // then every few seconds while nothing can be freed.
                const bool quick = noSpace && m_noSpaceTries++ < m_config.timing.noSpaceQuickTries;
                m_fileRetryAt =
                    m_clock.Now() + (quick ? m_config.timing.noSpaceQuickRetry : m_config.timing.fileRetry);
                ReportProblem(noSpace ? WriteProblem::NoSpace : WriteProblem::CannotCreate, file.error);
                if (noSpace)
                    m_listener.OnSpaceNeeded();
            }
        } else if (file.ticket != 0 && file.ticket == m_nextTicket) {
            m_nextTicket = 0;
            if (file.writer) {
                m_nextWriter = std::move(file.writer);
                m_nextStart = file.start;
            } else {
                // The current file goes on meanwhile; try again later.
                m_fileRetryAt = m_clock.Now() + m_config.timing.fileRetry;
                if (file.failure == RecordingWriter::Failure::NoSpace)
                    m_listener.OnSpaceNeeded();
            }
        } else if (file.writer) {
            // Asked for before the stretch ended: not needed any more.
            m_files->Discard(std::move(file.writer));
        }
    }
}

void SegmentRoller::PrepareNextSegment(int64_t wallMs)
{
    // Only one next file is prepared at a time, and only while a current file exists.
    if (!m_writer || m_nextWriter || m_nextTicket != 0 || m_clock.Now() < m_fileRetryAt)
        return;
    const time_t boundary = m_writerStart + time_t(m_config.segmentLength.count());
    // With writerStart 1000 and segmentLength 900, the boundary is 1900. With prepareAhead 5, the
    // request goes out once wallMs / 1000 reaches 1895, for a file starting at 1900.
    if (wallMs / 1000 + m_config.timing.prepareAhead.count() < boundary)
        return;
    m_nextTicket = m_files->Open(m_config.folder, boundary, m_config.deviceIndex);
}

void SegmentRoller::SwitchSegmentIfDue(int64_t wallMs)
{
    // The switch happens only on a frame at or after the boundary second.
    if (!m_writer || !m_nextWriter || wallMs < int64_t(m_nextStart) * 1000)
        return;
    // The frame at hand is the first of the new segment: nothing lost or doubled.
    Retire(std::move(m_writer));
    m_writer = std::move(m_nextWriter);
    m_writerStart = m_nextStart;
}

void SegmentRoller::Retire(std::unique_ptr<RecordingWriter> writer)
{
    if (!writer)
        return;
    // A file keeps its frames: finished (as cut if its writer failed). One that
    // got no frame holds nothing worth keeping.
    if (writer->FramesWritten() > 0)
        m_files->Finish(std::move(writer));
    else
        m_files->Discard(std::move(writer));
}

void SegmentRoller::FinishCurrent()
{
    // Packets of the stretch that ended belong to no file any more.
    ReleaseHeld();
    Retire(std::move(m_writer));
    if (m_nextWriter)
        m_files->Discard(std::move(m_nextWriter));
    // Files asked for and not yet here are thrown away when they arrive.
    m_pendingTicket = 0;
    m_nextTicket = 0;
}

void SegmentRoller::HandleWriteFailure()
{
    const RecordingWriter::Failure failure = m_writer->LastFailure();
    const std::string error = m_writer->LastError();
    // The failed file keeps its frames: finished as cut, never thrown away.
    Retire(std::move(m_writer));
    if (m_nextWriter)
        m_files->Discard(std::move(m_nextWriter));
    m_nextTicket = 0;
    if (failure == RecordingWriter::Failure::NoSpace) {
        ReportProblem(WriteProblem::NoSpace, error);
        m_listener.OnSpaceNeeded();
        // A retry is due at once, so the next BeforeFrame requests a file.
        m_fileRetryAt = m_clock.Now(); // try at once: space is being freed
    } else {
        ReportProblem(WriteProblem::CannotCreate, error);
        m_fileRetryAt = m_clock.Now() + m_config.timing.fileRetry;
    }
}

void SegmentRoller::ReportProblem(WriteProblem problem, const std::string& detail)
{
    // Only changes are reported, so a repeated failure is reported once.
    if (problem == m_problem)
        return;
    m_problem = problem;
    m_listener.OnWriteProblem(problem, detail);
}

void SegmentRoller::Shutdown()
{
    // Repeated calls do nothing, so the destructor can call it after an explicit Shutdown.
    if (m_shutDown)
        return;
    m_shutDown = true;
    FinishCurrent();
    m_files->Shutdown();
    // Files that were still being created when the run stopped: no frame
    // reached them.
    std::vector<RecordingFileWorker::Opened> late;
    {
        std::lock_guard<std::mutex> lock(m_openedMutex);
        late.swap(m_opened);
    }
    // Files that were created but never received a frame are closed and deleted from disk.
    for (RecordingFileWorker::Opened& file : late) {
        if (file.writer) {
            const std::string path = file.writer->Path();
            file.writer->Close();
            std::remove(path.c_str());
        }
    }
}

std::string SegmentRoller::FileAt(int64_t wallMs) const
{
    // Searching from the newest finds the latest file that started at or before wallMs. An earlier
    // time gives the oldest kept file, and no files give an empty string.
    for (auto it = m_recentFiles.rbegin(); it != m_recentFiles.rend(); ++it)
        if (it->first <= wallMs)
            return it->second;
    return m_recentFiles.empty() ? std::string() : m_recentFiles.front().second;
}
