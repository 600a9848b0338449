/*
 * Matches request paths against route patterns in which "{n}" stands for a decimal number,
 * collecting the numbers in order. Find then reports a found route, a known path with the wrong
 * method, or no match.
 */
#include "web/Router.h"

namespace {

// 15 digits, at most 999999999999999, cannot overflow int64_t.
constexpr size_t kMaxDigits = 15;

} // namespace

bool Router::PathMatches(const std::string& pattern, const std::string& path, std::vector<int64_t>& numbers)
{
    numbers.clear();
    size_t p = 0;
    size_t s = 0;
    while (p < pattern.size()) {
        if (pattern.compare(p, 3, "{n}") == 0) {
            size_t digits = 0;
            int64_t value = 0;
            while (s < path.size() && path[s] >= '0' && path[s] <= '9' && digits < kMaxDigits) {
                value = value * 10 + (path[s] - '0');
                ++s;
                ++digits;
            }
            // No digits, or a 16th digit, is no match, so an overlong number is refused and never
            // cut short.
            if (digits == 0 || (s < path.size() && path[s] >= '0' && path[s] <= '9'))
                return false;
            numbers.push_back(value);
            p += 3;
            continue;
        }
        if (s >= path.size() || path[s] != pattern[p])
            return false;
        ++s;
        ++p;
    }
    return s == path.size();
}

Router::Match Router::Find(const std::string& method, const std::string& path, const Route*& route,
                           std::vector<int64_t>& numbers) const
{
    bool pathKnown = false;
    for (const Route& r : m_routes) {
        if (!PathMatches(r.pattern, path, numbers))
            continue;
        if (r.method == method) {
            route = &r;
            return Match::Found;
        }
        // The search goes on, since a later route may have the same path with this method.
        pathKnown = true;
    }
    // Numbers from a path that matched with the wrong method are cleared, so the caller sees none
    // when there is no match.
    numbers.clear();
    return pathKnown ? Match::WrongMethod : Match::NotFound;
}
