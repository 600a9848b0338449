/*
 * Runs hostile and broken clients against a web server listening on loopback. Each check turns
 * what got through into a printable line, and returns an empty string or list when the server
 * held. The route check walks the Router's table, fills each pattern's placeholders to get a
 * concrete path, and sends every guarded route twice: once bare, once with a random session
 * cookie. The login, oversized and crowd checks each open their own exchanges through the raw HTTP
 * helpers, so the only thing they share is the server behind the port. The crowd check alone
 * starts a second thread, and it joins that thread before closing any of the sockets it opened.
 */
#include "WebAttacks.h"

#include "RawHttp.h"
#include "web/Router.h"
#include "web/WebPassword.h"
#include "web/WebSite.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

// guarded is reset, then counts every non-public route, so a caller can tell an empty table from a
// well-guarded one. Each guarded route adds at most two lines to the result, one for each cookie
// variant that was not refused.
std::vector<std::string> RoutesOpenWithoutSession(int port, const Router& routes, int& guarded)
{
    std::vector<std::string> open;
    guarded = 0;
    // The forged cookie uses the real session cookie name with a fresh random token. The server
    // has to check the token itself, since the name alone proves nothing.
    const std::string forged =
        "Cookie: " + std::string(WebSite::kSessionCookie) + "=" + RandomToken() + "\r\n";
    for (const Route& route : routes.Routes()) {
        if (route.access == Access::Public)
            continue;
        ++guarded;
        // Every "{n}" becomes 1, so the path matches its pattern; for example "/snapshots/{n}.jpg"
        // becomes "/snapshots/1.jpg".
        std::string target = route.pattern;
        for (size_t at; (at = target.find("{n}")) != std::string::npos;)
            target.replace(at, 3, "1");
        // The same fixed query is appended to every target, giving routes that read these
        // parameters values to parse. The refusal test below ignores the query.
        target += "?t=1&from=1&to=2&day=2026-01-01";
        // Two passes per route: the empty string sends no Cookie header, and forged sends the
        // random one.
        for (const std::string& cookie : {std::string(), forged}) {
            const RawResponse response = Exchange(port, RequestText(route.method, target, cookie));
            // A page counts as refused only when it answers 303 with Location exactly "/login".
            // Anything else must answer 401, and its body must not contain the byte pair
            // "\xFF\xD8". Any other answer, such as 200 or 404, is reported.
            const bool refused =
                route.kind == Kind::Page
                    ? response.status == 303 && response.Header("location") == "/login"
                    : response.status == 401 && response.body.find("\xFF\xD8") == std::string::npos;
            if (!refused)
                open.push_back(route.method + " " + target + (cookie.empty() ? "" : " (forged cookie)") +
                               ": " + std::to_string(response.status));
        }
    }
    return open;
}

// Spaces in the right password become '+' as a form body writes them, so "a b" is sent as "a+b";
// no other character is encoded. Every try goes out from the same source address, so all of them
// count against one limit.
std::string WrongPasswordsNotLimited(int port, const std::string& password, const std::string& source)
{
    std::string right;
    for (char c : password)
        right += c == ' ' ? '+' : c;
    // Five wrong passwords ("guess0" to "guess4"), each expected to answer 401 without Set-Cookie.
    // The first one that differs ends the check, numbered from 1 in the message.
    for (int i = 0; i < 5; ++i) {
        const RawResponse wrong = Exchange(
            port, RequestText("POST", "/login", {}, "password=guess" + std::to_string(i)), 5000, source);
        if (wrong.status != 401 || !wrong.Header("set-cookie").empty())
            return "wrong password " + std::to_string(i + 1) + " answered " + std::to_string(wrong.status);
    }
    // The next try is refused before the password is looked at, the right one too.
    const RawResponse refused =
        Exchange(port, RequestText("POST", "/login", {}, "password=" + right), 5000, source);
    // A 429 that still set a cookie fails as well, because the point is that no session is handed
    // out.
    if (refused.status != 429 || !refused.Header("set-cookie").empty())
        return "after 5 wrong passwords the right one answered " + std::to_string(refused.status);
    // atoi yields 0 for a missing or non-numeric header, so the range check rejects both. Only 1
    // to 60 seconds passes.
    const int retryAfter = std::atoi(refused.Header("retry-after").c_str());
    if (retryAfter <= 0 || retryAfter > 60)
        return "Retry-After: " + refused.Header("retry-after");
    return {};
}

// The table is built once, on the first call, and returned by reference. The final row expects 200
// for the real snapshot, so a server that answered 404 to everything would not pass.
const std::vector<PathAttack>& PathAttacks()
{
    static const std::vector<PathAttack> attacks = {
        {"dot-dot in an asset", "/assets/../live.html", 404, false},
        {"encoded dot-dot", "/assets/%2e%2e/login.html", 404, false},
        {"encoded slash and dot-dot", "/assets/%2e%2e%2fweb.qrc", 404, false},
        {"absolute path", "//etc/passwd", 404, false},
        {"absolute path after route", "/snapshots//etc/passwd", 404, false},
        {"dot-dot after an id", "/snapshots/1.jpg/../../../etc/passwd", 404, false},
        {"path as id", "/snapshots/%2Fetc%2Fpasswd.jpg", 404, false},
        {"negative id", "/snapshots/-1.jpg", 404, false},
        {"id with exponent", "/snapshots/1e3.jpg", 404, false},
        {"huge id", "/snapshots/99999999999999999999.jpg", 404, false},
        {"null byte", "/snapshots/SNAPSHOT.jpg%00.txt", 404, false},
        {"no listing of a folder", "/assets/", 404, false},
        {"no listing of snapshots", "/snapshots/", 404, false},
        {"resource path", "/:/web/login.html", 404, false},
        {"live camera not a number", "/live/..%2f..%2fvideo.db.mjpg", 404, false},
        {"event id as snapshot", "/snapshots/EVENT.jpg", 404, true},
        {"snapshot id as event", "/events/SNAPSHOT.jpg", 404, true},
        {"the snapshot itself", "/snapshots/SNAPSHOT.jpg", 200, false},
    };
    return attacks;
}

// Every occurrence of SNAPSHOT is replaced, then every occurrence of EVENT, by the decimal id;
// "/snapshots/EVENT.jpg" with eventId 7 becomes "/snapshots/7.jpg". The replacement text is digits
// (and possibly a minus sign), so it never contains a name again and the loops end.
std::string PathAttackTarget(const PathAttack& attack, int64_t snapshotId, int64_t eventId)
{
    std::string target = attack.target;
    for (const auto& [name, id] :
         {std::pair<std::string, int64_t>{"SNAPSHOT", snapshotId}, {"EVENT", eventId}}) {
        for (size_t at; (at = target.find(name)) != std::string::npos;)
            target.replace(at, name.size(), std::to_string(id));
    }
    return target;
}

// 64 * 1024 = 65536 bytes of one header value. Besides 431 and 413, a status of 0 passes here; any
// real answer such as 200 fails.
std::string OversizedRequestsAccepted(int port)
{
    const std::string big = "X-Filler: " + std::string(64 * 1024, 'a') + "\r\n";
    const RawResponse headers = Exchange(port, RequestText("GET", "/login", big));
    if (headers.status != 431 && headers.status != 413 && headers.status != 0)
        return "64 KiB of headers answered " + std::to_string(headers.status);
    // A form body far above the largest there is.
    const RawResponse body =
        Exchange(port, RequestText("POST", "/login", {}, "password=" + std::string(100 * 1024, 'x')));
    if (body.status != 413)
        return "a 100 KiB form answered " + std::to_string(body.status);
    return {};
}

CrowdResult IdleAndSlowClients(int port, int idle, int byteIntervalMs)
{
    CrowdResult result;
    std::vector<int> idleFds;
    for (int i = 0; i < idle; ++i) {
        const int fd = ConnectLoopback(port, "127.0.0." + std::to_string(20 + i / 25));
        if (fd < 0)
            break;
        idleFds.push_back(fd);
    }
    result.idleConnected = int(idleFds.size());

    // When this connect fails, slow is negative, and the thread marks the client dropped before
    // sending anything.
    const int slow = ConnectLoopback(port, "127.0.0.30");
    std::atomic<bool> slowDropped{false};
    // Sends the request one byte at a time, sleeping byteIntervalMs after each byte, then checks
    // with a zero wait whether the server has closed. A failed send or a closed socket sets
    // slowDropped and ends the thread early.
    std::thread dribble([slow, byteIntervalMs, &slowDropped] {
        const std::string request = RequestText("GET", "/login", "X-Slow: " + std::string(100, 's') + "\r\n");
        for (char c : request) {
            if (slow < 0 || !SendAll(slow, std::string(1, c))) {
                slowDropped = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(byteIntervalMs));
            if (WaitClosed(slow, 0)) {
                slowDropped = true;
                return;
            }
        }
    });

    // The 300 ms pause gives the server time to take in the idle and slow connections before the
    // ordinary request is timed against them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto before = std::chrono::steady_clock::now();
    // Timed on the steady clock, with a 5000 ms limit. normalMs covers the whole exchange, connect
    // included.
    result.normalStatus = Exchange(port, RequestText("GET", "/login"), 5000).status;
    result.normalMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
            .count();

    // Joined before any socket is closed, because the thread still writes to slow. Without a drop,
    // this waits about one interval per request byte.
    dribble.join();
    result.slowDropped = slowDropped;
    for (int fd : idleFds)
        ::close(fd);
    if (slow >= 0)
        ::close(slow);
    return result;
}
