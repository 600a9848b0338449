/*
 * Keeps the logged-in sessions in one vector under one mutex. Open adds an entry with a fresh
 * random token and CSRF token, Find matches a cookie against every entry and drops the expired
 * ones as it goes, and Close and CloseAll remove entries. Every time check reads the clock given
 * to the constructor.
 */
#include "web/SessionStore.h"

#include "web/WebPassword.h"

#include <algorithm>
#include <chrono>

SessionStore::SessionStore(std::function<int64_t()> nowMs) : m_nowMs(std::move(nowMs))
{
    // Without a clock of its own the store uses the wall clock in Unix milliseconds.
    if (!m_nowMs) {
        m_nowMs = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        };
    }
}

SessionStore::Session SessionStore::Open(const std::string& passwordHash)
{
    const int64_t now = m_nowMs();
    // Both times start at now: the lifetime counts from openedMs, the idle time from lastUsedMs.
    Entry entry{{RandomToken(), RandomToken()}, passwordHash, now, now};
    std::lock_guard<std::mutex> lock(m_mutex);
    // At the limit, the entry whose last request is oldest makes room, not the one opened first.
    if (m_entries.size() >= kMaxSessions) {
        m_entries.erase(
            std::min_element(m_entries.begin(), m_entries.end(),
                             [](const Entry& a, const Entry& b) { return a.lastUsedMs < b.lastUsedMs; }));
    }
    m_entries.push_back(entry);
    return entry.session;
}

std::optional<SessionStore::Session> SessionStore::Find(const std::string& token,
                                                        const std::string& currentHash)
{
    const int64_t now = m_nowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every entry is compared, matching or not, so the time taken says nothing
    // about how near a guess came; expired entries go on the way.
    std::optional<Session> found;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // A hash that differs from the current one counts as expired, so after a password change
        // the next Find empties the store. With kIdleMs at 86400000, an entry last used 86400000
        // ms ago goes.
        const bool expired = now - it->openedMs >= kLifetimeMs || now - it->lastUsedMs >= kIdleMs ||
                             it->passwordHash != currentHash;
        if (expired) {
            it = m_entries.erase(it);
            continue;
        }
        // Every remaining entry is compared even after a match, so a token can match at most once
        // only because tokens are random.
        if (TokensEqual(it->session.token, token)) {
            it->lastUsedMs = now;
            found = it->session;
        }
        ++it;
    }
    return found;
}

void SessionStore::Close(const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& e) { return TokensEqual(e.session.token, token); }),
                    m_entries.end());
}

void SessionStore::CloseAll()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

size_t SessionStore::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}
