#pragma once

#include <memory>
#include <string>

class Settings;
class WebBackend;
class WebServer;
class WebSite;

// Web access as the recorder runs it: the [web] settings, the site and the
// server together. Start when the recorder starts (desktop and "task" alike),
// Stop before the backend goes away; Start again after the settings change.
// The server has threads of its own; nothing here blocks the caller beyond
// binding the port.
class WebAccess
{
  public:
    WebAccess();
    ~WebAccess();
    WebAccess(const WebAccess&) = delete;
    WebAccess& operator=(const WebAccess&) = delete;

    enum class Result
    {
        Started,
        Off,    // not enabled, or enabled without a password
        Failed, // error says why (port taken, certificate unreadable...)
    };

    // Reads settings now (port, address, certificate); the password hash is
    // read from the same file again while running, so a new password (from
    // the dialog or "Torvane web-password") takes effect and ends the old
    // sessions without a restart. backend must outlive Stop.
    Result Start(WebBackend& backend, const Settings& settings, std::string& error);
    void Stop();
    bool IsRunning() const;
    int Port() const;

  private:
    std::unique_ptr<WebSite> m_site;
    std::unique_ptr<WebServer> m_server;
};
