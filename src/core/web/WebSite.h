#pragma once

#include "web/LivePictures.h"
#include "web/LoginLimiter.h"
#include "web/Router.h"
#include "web/SessionStore.h"
#include "web/WebTypes.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class WebBackend;

// The web interface without the transport: the routes table, log-in and
// sessions, the pages, the JSON API and the picture streams. The server
// (WebServer) reads a request whole, hands it to Handle and sends back what it
// returns; everything that decides who may see what is here, and can be
// tested without a socket.
class WebSite
{
  public:
    static constexpr const char* kSessionCookie = "torvane_session";

    struct Options
    {
        // The stored password hash; empty: nobody can log in. Asked at every
        // log-in and, at most once a second, to end the sessions of an older
        // password.
        std::function<std::string()> passwordHash;
        std::function<int64_t()> nowMs; // Unix ms; the system clock when empty
    };

    WebSite(WebBackend& backend, Options options);

    // Checks the route's access (session, CSRF token), then runs its handler.
    WebResponse Handle(const WebRequest& request);

    const Router& Routes() const { return m_router; }
    SessionStore& Sessions() { return m_sessions; }

  private:
    void AddRoutes();
    std::string CurrentHash();
    bool SessionValid(const std::string& token);
    std::function<bool()> SessionWatch(const std::string& token);

    WebResponse LoginPage(int status, const std::string& message) const;
    WebResponse Login(const WebRequest& request);
    WebResponse Logout(const WebRequest& request);
    WebResponse Asset(const std::string& name) const;
    WebResponse Cameras() const;
    WebResponse CameraSettings() const;
    WebResponse ChangeCameraSettings(const WebRequest& request);
    WebResponse Status() const;
    WebResponse Live(const WebRequest& request, int camera);
    WebResponse Days(const WebRequest& request) const;
    WebResponse Recordings(const WebRequest& request) const;
    WebResponse Marks(const WebRequest& request, bool events) const;
    WebResponse SnapshotFile(int64_t id) const;
    WebResponse EventPicture(int64_t id) const;
    WebResponse Picture(const WebRequest& request, int camera) const;
    WebResponse Playback(const WebRequest& request, int camera);
    WebResponse Clip(const WebRequest& request, int camera);

    WebBackend& m_backend;
    Options m_options;
    Router m_router;
    SessionStore m_sessions;
    LoginLimiter m_limiter;
    LivePictures m_livePictures;
    std::mutex m_clipMutex;
    std::mutex m_hashMutex;
    std::string m_hash;
    int64_t m_hashReadMs = -1;
};
