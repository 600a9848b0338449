#pragma once

#include <QProcess>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A real RTSP server on a loopback port (GStreamer's, run by rtsp_server.py)
// serving video files as network cameras serve their streams: in real time,
// every mount one stream shared by all its clients, H.264 or H.265 over RTP
// on the RTSP connection. It stops with the fixture; Stop and Start again
// keep the port, as a camera that reboots does.
class RtspTestServer
{
  public:
    // mount ("/main") -> Matroska file (NetworkCameraStream); port 0: a free one.
    explicit RtspTestServer(std::vector<std::pair<std::string, std::string>> mounts, int port = 0);
    ~RtspTestServer();

    // Starts the server and waits until it takes connections.
    bool Start(int timeoutMs = 10000);
    void Stop();
    bool Running() const;

    int Port() const { return m_port; }
    QString Url(const std::string& mount) const;
    // Frames of the mount's file handed to the network so far by its running
    // stream; -1 while no client watches it (or the server does not answer).
    int64_t FramesSent(const std::string& mount);
    // What the server wrote on standard error (GStreamer's warnings).
    QString Errors() const { return m_errors; }

  private:
    std::vector<std::pair<std::string, std::string>> m_mounts;
    int m_port;
    std::unique_ptr<QProcess> m_process;
    QString m_errors;
};
