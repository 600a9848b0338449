#pragma once

#include "index/OpenRecordings.h"

#include "index/IndexTypes.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Indexed files whose facts must be learnt from the files themselves: rows of
// earlier versions, and rows left Writing by a crash, whose files are cut and
// are repaired (RepairRecording) on the way. One thread of its own, at low
// priority: a repair copies a whole file and must yield to the cameras and
// the window. What it learns goes back to the index as a row (learnt).
class RepairQueue
{
  public:
    // Called on the repair thread, with no lock of the queue held.
    using Learnt = std::function<void(const IndexRow&)>;
    // Idle() may have changed (repair thread).
    using Changed = std::function<void()>;

    // open: files being written; a file is claimed there while it is repaired.
    RepairQueue(OpenRecordings& open, Learnt learnt, Changed changed);
    ~RepairQueue(); // Stop
    RepairQueue(const RepairQueue&) = delete;
    RepairQueue& operator=(const RepairQueue&) = delete;

    void Start();
    // Stops a repair in progress (its file is left as it was: checked again
    // at the next start) and ends the thread; the rows still queued are dropped.
    void Stop();

    // Rows to check; a row whose file a writer has open is left alone.
    void Add(const std::vector<IndexRow>& rows);
    bool Idle() const;

    // The facts of one indexed file from the file, repairing a cut one; false
    // when there is nothing to record (not a recording's name, a writer has the
    // file, a row of an earlier version whose file is gone, stopped).
    static bool CheckFile(IndexRow& row, const std::atomic<bool>* stop, OpenRecordings& open);

  private:
    OpenRecordings& m_open;
    void Run();

    Learnt m_learnt;
    Changed m_changed;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<IndexRow> m_rows;
    bool m_busy = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
