#pragma once

#include "web/WebTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Who may use a route.
enum class Access
{
    Public,  // the log-in page, its assets, the log-in itself
    Session, // a logged-in browser
    Change,  // a logged-in browser that also sends the session's CSRF token (state-changing POSTs)
};

// How a refused request is answered: a page sends the browser to the log-in
// page, anything else (API, streams, files) gets a bare 401.
enum class Kind
{
    Page,
    Data,
};

// The routes table. A pattern is a literal path in which "{n}" stands for a
// decimal number of 1 to 15 digits, handed to the handler; nothing else
// varies, so no request path can name a file.
struct Route
{
    std::string method;
    std::string pattern;
    Access access = Access::Session;
    Kind kind = Kind::Data;
    std::function<WebResponse(const WebRequest&, const std::vector<int64_t>&)> handler;
};

class Router
{
  public:
    void Add(Route route) { m_routes.push_back(std::move(route)); }
    const std::vector<Route>& Routes() const { return m_routes; }

    enum class Match
    {
        Found,
        WrongMethod, // the path exists, with other methods
        NotFound,
    };
    Match Find(const std::string& method, const std::string& path, const Route*& route,
               std::vector<int64_t>& numbers) const;

    // The path pattern matches, numbers filled; exposed for the tests.
    static bool PathMatches(const std::string& pattern, const std::string& path,
                            std::vector<int64_t>& numbers);

  private:
    std::vector<Route> m_routes;
};
