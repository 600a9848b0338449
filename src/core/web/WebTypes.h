#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One HTTP request as the site sees it, after the server has read it whole.
struct WebRequest
{
    std::string method;
    std::string path;    // decoded, without the query
    std::string address; // the client's IP address
    bool tls = false;
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> form; // an application/x-www-form-urlencoded body
    std::string sessionCookie;
    std::string csrfHeader; // X-CSRF-Token

    std::string Query(const std::string& name) const
    {
        auto it = query.find(name);
        return it == query.end() ? std::string() : it->second;
    }
};

// A body produced bit by bit, for as long as the client takes it: live and
// played-back pictures. The server asks for the next piece only once the
// client has taken the last one, so a client that stops reading costs one
// piece, never a queue.
class WebStream
{
  public:
    enum class Fill
    {
        Data, // out holds the next piece
        Wait, // nothing yet: ask again a little later
        End,
    };
    virtual ~WebStream() = default;
    virtual Fill Next(std::string& out) = 0;
};

struct WebResponse
{
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<WebStream> stream; // the body when set
    int fileDescriptor = -1;           // the body when >= 0: a whole open file, closed by the server

    static WebResponse Text(int status, const std::string& text)
    {
        WebResponse r;
        r.status = status;
        r.body = text;
        return r;
    }
    static WebResponse Json(int status, const std::string& json)
    {
        WebResponse r;
        r.status = status;
        r.contentType = "application/json";
        r.body = json;
        return r;
    }
    static WebResponse Redirect(const std::string& to)
    {
        WebResponse r;
        r.status = 303;
        r.headers.emplace_back("Location", to);
        return r;
    }
};
