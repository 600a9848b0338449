#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;
class WebSite;

// How the server listens and what it allows a client.
struct WebServerConfig
{
    std::string address; // an IPv4 or IPv6 address; empty: every address (IPv6 and IPv4)
    int port = 8765;
    // PEM text of the certificate and its key: both set means HTTPS only.
    std::string certPem;
    std::string keyPem;
    unsigned threads = 4; // the pool that reads requests and makes every response
    unsigned maxConnections = 256;
    unsigned maxPerAddress = 32;
    unsigned idleTimeoutS = 30; // a connection that moves no byte for this long is closed
    // A new connection's first request (headers and body) must have arrived
    // whole within this time, a kept-alive connection's next one within the
    // idle time: a client that sends a byte a second is dropped.
    int requestDeadlineMs = 10000;
    size_t headerLimit = 16 * 1024; // request line and headers, per connection
    size_t bodyLimit = 16 * 1024;   // the log-in form is the largest body there is
};

// The HTTP(S) server, GNU libmicrohttpd: a pool of threads of its own reads
// requests, limits connections in all and per address, times idle ones out
// and answers through WebSite. Streams (live, playback) that have nothing to
// send are suspended, not waited for, and looked at again every
// kStreamPollMs, so no thread is ever held by a viewer. Start and Stop come
// from one thread.
class WebServer
{
  public:
    static constexpr int kStreamPollMs = 20;

    explicit WebServer(WebSite& site);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // False with the reason in error (the port is taken, no such address, a
    // bad certificate...).
    bool Start(const WebServerConfig& config, std::string& error);
    void Stop();
    bool IsRunning() const { return m_daemon != nullptr; }
    int Port() const { return m_port; }
    bool Tls() const { return m_tls; }

  private:
    struct Request;
    struct StreamState;
    struct Watch
    {
        int fd = -1;
        int64_t deadlineMs = 0;
        bool handling = false; // a whole request is being answered: no deadline
    };

    // The library's callbacks, which reach the members below.
    struct Callbacks;
    friend struct Callbacks;

    void Pump();
    bool Suspend(StreamState& stream);

    WebSite& m_site;
    WebServerConfig m_config;
    MHD_Daemon* m_daemon = nullptr;
    int m_port = 0;
    bool m_tls = false;

    // Two locks, never held together and never held by the library when it
    // calls us: the suspended streams, and the connections' deadlines.
    std::mutex m_streamMutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::vector<MHD_Connection*> m_suspended;
    std::mutex m_watchMutex;
    std::map<MHD_Connection*, Watch> m_watches;
    std::thread m_pump;
};
