/*
 * Ties the web settings, the site and the server together. Start first stops any earlier run,
 * checks that the settings allow web access, reads the server configuration, and builds a WebSite
 * over the backend and a WebServer over that site. Stop takes the server down before the site.
 */
#include "web/WebAccess.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "web/WebServer.h"
#include "web/WebSettings.h"
#include "web/WebSite.h"

WebAccess::WebAccess() = default;

WebAccess::~WebAccess()
{
    Stop();
}

WebAccess::Result WebAccess::Start(WebBackend& backend, const Settings& settings, std::string& error)
{
    Stop();
    if (!WebAccessAllowed(settings))
        return Result::Off;
    WebServerConfig config;
    if (!ReadWebServerConfig(settings, config, error)) {
        LogError("网页访问未启动: " + error);
        return Result::Failed;
    }
    WebSite::Options options;
    const std::string file = settings.File();
    // The lambda keeps only the file name and reopens the settings file on every call, so it reads
    // the hash in the file as it is now.
    options.passwordHash = [file] { return Settings(file).Get(Settings::kWebPassword); };
    m_site = std::make_unique<WebSite>(backend, options);
    m_server = std::make_unique<WebServer>(*m_site);
    if (!m_server->Start(config, error)) {
        LogError("网页访问未启动: " + error);
        // Stop releases the site and server already built, so IsRunning is false and Port is 0
        // after a failure.
        Stop();
        return Result::Failed;
    }
    LogInfo(std::string("网页访问已启动: ") + (m_server->Tls() ? "https" : "http") + "://" +
            (config.address.empty() ? std::string("*") : config.address) + ":" +
            std::to_string(m_server->Port()));
    return Result::Started;
}

void WebAccess::Stop()
{
    if (m_server)
        m_server->Stop();
    // The server goes first because it holds a reference to the site.
    m_server.reset();
    m_site.reset();
}

bool WebAccess::IsRunning() const
{
    return m_server && m_server->IsRunning();
}

int WebAccess::Port() const
{
    return m_server ? m_server->Port() : 0;
}
