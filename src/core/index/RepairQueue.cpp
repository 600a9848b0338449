#include "index/RepairQueue.h"

#include "app/Log.h"
#include "index/OpenRecordings.h"
#include "index/RowFacts.h"
#include "media/RecordingName.h"
#include "media/RecordingRepair.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

RepairQueue::RepairQueue(OpenRecordings& open, Learnt learnt, Changed changed)
    : m_open(open), m_learnt(std::move(learnt)), m_changed(std::move(changed))
{
}

RepairQueue::~RepairQueue()
{
    Stop();
}

void RepairQueue::Start()
{
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread(&RepairQueue::Run, this);
}

void RepairQueue::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RepairQueue::Add(const std::vector<IndexRow>& rows)
{
    if (rows.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rows.insert(m_rows.end(), rows.begin(), rows.end());
    }
    m_wake.notify_one();
}

bool RepairQueue::Idle() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rows.empty() && !m_busy;
}

void RepairQueue::Run()
{
    SetThreadName("repair");
    // Repairs yield to the cameras and the window.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_rows.empty(); });
        if (m_stop)
            break;
        IndexRow row = std::move(m_rows.front());
        m_rows.pop_front();
        m_busy = true;
        lock.unlock();
        // Handed on before the queue says it is idle, so that nobody waiting
        // for the index to settle sees neither.
        if (CheckFile(row, &m_stop, m_open) && m_learnt)
            m_learnt(row);
        lock.lock();
        m_busy = false;
        lock.unlock();
        if (m_changed)
            m_changed();
        lock.lock();
    }
    m_rows.clear();
    m_busy = false;
}

bool RepairQueue::CheckFile(IndexRow& row, const std::atomic<bool>* stop, OpenRecordings& open)
{
    // Claimed for the check: a writer's file is left alone, and recycling
    // leaves a file under repair alone.
    if (!open.AddIfAbsent(row.fileName))
        return false;
    const bool hadFacts = row.hasFacts;
    RecordingCheck check = RecordingCheck::Missing;
    bool learnt = LearnRowFacts(row, FactsDetail::Full, check);
    if (learnt) {
        switch (check) {
        case RecordingCheck::Missing:
            // A row left Writing must become deletable; an earlier version's
            // row of a gone file stays as it was.
            learnt = hadFacts;
            row.state = RecordingState::Cut;
            ApplyFacts(row, RecordingFacts{});
            break;
        case RecordingCheck::Complete:
        case RecordingCheck::Unreadable:
            break;
        case RecordingCheck::Unfinished: {
            row.state = RecordingState::Cut;
            // A fragmented MP4 cut by the crash plays as it is, up to its
            // last whole frame: the facts just learnt are its own.
            if (ContainerOfFile(row.fileName) == Container::Mp4)
                break;
            RecordingFacts repaired;
            const RepairResult result = RepairRecording(row.fileName, repaired, stop);
            if (result == RepairResult::Repaired)
                ApplyFacts(row, repaired);
            learnt = result != RepairResult::Stopped; // checked again at the next start
            break;
        }
        }
    }
    open.Remove(row.fileName);
    if (!learnt)
        return false;
    row.hasFacts = true;
    return true;
}
