#pragma once

#include "index/CVideoDb.h"
#include "index/DiskSpace.h"
#include "index/Recycler.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What is kept and what goes: the requests to delete recordings (the
// one-second rule's oldest file, space for a camera whose write failed,
// "keepdays" now and once a minute), served on the thread that owns the index
// connection through a Recycler.
//
// Requests are queued and taken under IndexWorker's lock; they are served on
// its thread without it.
class Retention
{
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kKeepDaysPeriod{60};
    static constexpr int kFreeSpaceMaxFiles = 50;
    static constexpr int kExpireMaxFilesPerPass = 200;

    struct Options
    {
        IDriveProbe* probe = nullptr;   // null: the system's
        std::function<int()> keepDays;  // null: ReadKeepDays()
        std::function<int64_t()> nowMs; // null: NowUnixMs()
        Recycler::Listener onRecycled;
        OpenRecordings* openRecordings = nullptr; // the files being written; null: none
    };

    Retention(CVideoDb& index, Options options);

    // False, and nothing queued, while an earlier request is still pending.
    bool RequestRecycle(std::function<void(RecycleResult)> done);
    void RequestFreeSpace(const std::string& folder, std::function<void(int)> done);
    void RequestKeepDays() { m_expireRequested = true; }

    // Something asked for is waiting (the minute's keep-days pass aside).
    bool HasRequests() const { return !m_freeSpace.empty() || m_recycleQueued || m_expireRequested; }
    Clock::time_point NextExpiry() const { return m_nextExpiry; }

    // The requests taken for one pass of the worker.
    struct Work
    {
        struct FreeSpace
        {
            std::string folder;
            std::function<void(int)> done;
        };
        std::vector<FreeSpace> freeSpace;
        bool recycle = false;
        std::function<void(RecycleResult)> recycleDone;
        bool expire = false;
    };
    Work Take(Clock::time_point now);
    // Space first: cameras that ran out of it together free it once per
    // folder. ready: the index is open (else nothing is deleted).
    void ServeFreeSpace(Work& work, bool ready);
    // Then the oldest file and the keep-days pass.
    void ServeRecycleAndExpiry(Work& work, bool ready);
    // Requests made while work was served stay for the next pass.
    void Served(const Work& work);

    Recycler& Deleter() { return m_recycler; }

  private:
    Options m_options;
    std::unique_ptr<IDriveProbe> m_systemProbe;
    OpenRecordings m_ownOpenRecordings; // when none is given: nothing is being written
    Recycler m_recycler;
    std::vector<Work::FreeSpace> m_freeSpace;
    bool m_recycleQueued = false;
    std::function<void(RecycleResult)> m_recycleDone;
    bool m_expireRequested = false;
    Clock::time_point m_nextExpiry = Clock::now();
};
