#include "web/LoginLimiter.h"

void LoginLimiter::Forget(std::deque<int64_t>& failures, int64_t nowMs)
{
    while (!failures.empty() && nowMs - failures.front() >= kWindowMs)
        failures.pop_front();
}

int64_t LoginLimiter::WaitMs(const std::string& address, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_failures.find(address);
    if (it == m_failures.end())
        return 0;
    Forget(it->second, nowMs);
    if (it->second.empty()) {
        m_failures.erase(it); // the table holds only addresses that failed lately
        return 0;
    }
    if (int(it->second.size()) < kMaxFailures)
        return 0;
    return it->second.front() + kWindowMs - nowMs;
}

void LoginLimiter::Failed(const std::string& address, int64_t nowMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& failures = m_failures[address];
    Forget(failures, nowMs);
    failures.push_back(nowMs);
    // A client that keeps trying while refused gains nothing, and the list of
    // one address stays short.
    while (int(failures.size()) > kMaxFailures)
        failures.pop_front();
}
