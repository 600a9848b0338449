#pragma once

#include <QProcess>
#include <QString>

#include <memory>
#include <string>

// A network camera of the simplest kind: the ffmpeg tool sends a video file in
// real time and looped, stream-copied into MPEG-TS, to the one client that
// connects to its loopback port, over HTTP or over bare TCP. It stops with
// the fixture.
class FfmpegStreamServer
{
  public:
    enum class Protocol
    {
        Http,
        Tcp,
    };
    FfmpegStreamServer(std::string file, Protocol protocol);
    ~FfmpegStreamServer();

    // Starts ffmpeg and waits until it listens (without connecting: it
    // serves only the first connection).
    bool Start(int timeoutMs = 10000);
    void Stop();
    QString Url() const;
    QString Errors() const { return m_errors; }

  private:
    std::string m_file;
    Protocol m_protocol;
    int m_port;
    std::unique_ptr<QProcess> m_process;
    QString m_errors;
};

// True when a TCP socket listens on the loopback port (from /proc/net/tcp).
bool ListeningOn(int port);
