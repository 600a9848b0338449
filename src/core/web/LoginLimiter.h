#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

// Failed log-ins per client address: after kMaxFailures within kWindowMs, the
// address may not try again until the oldest of them is kWindowMs old. A
// successful log-in does not reset the count (a guesser who hits the password
// is in anyway). Thread-safe.
class LoginLimiter
{
  public:
    static constexpr int kMaxFailures = 5;
    static constexpr int64_t kWindowMs = 60 * 1000;

    // 0 when address may try now, else the milliseconds until it may.
    int64_t WaitMs(const std::string& address, int64_t nowMs);
    void Failed(const std::string& address, int64_t nowMs);

  private:
    void Forget(std::deque<int64_t>& failures, int64_t nowMs);

    std::mutex m_mutex;
    std::map<std::string, std::deque<int64_t>> m_failures;
};
