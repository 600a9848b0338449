/*
 * Queues the three kinds of deletion request and serves them through one Recycler. Callers record
 * requests. The worker calls Take to move them into a Work, ServeFreeSpace and then
 * ServeRecycleAndExpiry to run them, and Served to clear the flags that this Work covered. The
 * recycle flag stays set from the request until Served, so a second RequestRecycle is refused
 * meanwhile.
 */
#include "index/Retention.h"

#include <map>

namespace {

constexpr int64_t kDayMs = 24LL * 3600 * 1000;

IDriveProbe& ProbeOf(IDriveProbe* given, std::unique_ptr<IDriveProbe>& own)
{
    if (given)
        return *given;
    // The created probe lives in the given unique_ptr, which the Retention owns.
    own = std::make_unique<SystemDriveProbe>();
    return *own;
}

} // namespace

// m_options is read here, not options, because options was moved. m_systemProbe and
// m_ownOpenRecordings are declared before m_recycler, so they already exist when it is built.
Retention::Retention(CVideoDb& index, Options options)
    : m_options(std::move(options)),
      m_recycler(index, ProbeOf(m_options.probe, m_systemProbe),
                 m_options.openRecordings ? *m_options.openRecordings : m_ownOpenRecordings,
                 m_options.onRecycled)
{
}

bool Retention::RequestRecycle(std::function<void(RecycleResult)> done)
{
    if (m_recycleQueued)
        return false;
    m_recycleQueued = true;
    m_recycleDone = std::move(done);
    return true;
}

void Retention::RequestFreeSpace(const std::string& folder, std::function<void(int)> done)
{
    m_freeSpace.push_back({folder, std::move(done)});
}

Retention::Work Retention::Take(Clock::time_point now)
{
    Work work;
    work.freeSpace.swap(m_freeSpace);
    work.recycle = m_recycleQueued;
    work.recycleDone = std::move(m_recycleDone);
    m_recycleDone = nullptr;
    work.expire = m_expireRequested || now >= m_nextExpiry;
    return work;
}

void Retention::ServeFreeSpace(Work& work, bool ready)
{
    std::map<std::string, int> freed;
    for (Work::FreeSpace& request : work.freeSpace) {
        auto it = freed.find(request.folder);
        // Several requests for one folder free space only once, and each callback gets that
        // folder's count.
        if (it == freed.end())
            it = freed
                     .emplace(request.folder,
                              ready ? m_recycler.FreeSpace(request.folder, kFreeSpaceMaxFiles) : 0)
                     .first;
        if (request.done)
            request.done(it->second);
    }
}

void Retention::ServeRecycleAndExpiry(Work& work, bool ready)
{
    if (work.recycle) {
        const RecycleResult result = ready ? m_recycler.RecycleOldest() : RecycleResult::IndexFailed;
        if (work.recycleDone)
            work.recycleDone(result);
    }
    if (work.expire) {
        m_nextExpiry = Clock::now() + kKeepDaysPeriod;
        const int days = m_options.keepDays ? m_options.keepDays() : ReadKeepDays();
        if (ready && days > 0) {
            const int64_t now = m_options.nowMs ? m_options.nowMs() : NowUnixMs();
            // With keepDays 7 the cutoff is now minus 604,800,000 ms. A pass that deleted exactly
            // the maximum may have stopped short.
            const int deleted = m_recycler.DeleteExpired(now - days * kDayMs, kExpireMaxFilesPerPass);
            if (deleted == kExpireMaxFilesPerPass)
                m_nextExpiry = Clock::now(); // more to go: on with it after the queued writes
        }
    }
}

void Retention::Served(const Work& work)
{
    m_expireRequested = m_expireRequested && !work.expire;
    m_recycleQueued = m_recycleQueued && !work.recycle;
}
