#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The logged-in browsers. A session is a 256-bit random token (the cookie) with
// a CSRF token of its own that every state-changing request must carry. It
// ends at log-out, after kLifetimeMs, after kIdleMs without a request, and
// when the password changes: each session remembers the hash it was opened
// under, and a different current hash ends them all. Tokens are compared in
// constant time. Thread-safe.
class SessionStore
{
  public:
    static constexpr int64_t kLifetimeMs = 7LL * 24 * 3600 * 1000;
    static constexpr int64_t kIdleMs = 24LL * 3600 * 1000;
    // The oldest session goes when one more would exceed this.
    static constexpr size_t kMaxSessions = 64;

    struct Session
    {
        std::string token;
        std::string csrf;
    };

    // nowMs: the clock (Unix ms); tests pass their own.
    explicit SessionStore(std::function<int64_t()> nowMs = {});

    Session Open(const std::string& passwordHash);
    // The live session of token, refreshing its idle time; none when unknown,
    // expired or opened under another password hash.
    std::optional<Session> Find(const std::string& token, const std::string& currentHash);
    void Close(const std::string& token);
    void CloseAll();
    size_t Count() const;

  private:
    struct Entry
    {
        Session session;
        std::string passwordHash;
        int64_t openedMs = 0;
        int64_t lastUsedMs = 0;
    };

    std::function<int64_t()> m_nowMs;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
