/*
 * Runs the ffmpeg tool as a child process that serves a looped video file as MPEG-TS on a free
 * loopback port. Start launches it, then polls the kernel's IPv4 TCP table through ListeningOn
 * until the port listens. It does not connect, because ffmpeg serves only one client. Stop ends
 * the process and adds its error output to Errors, and the destructor calls Stop.
 */
#include "FfmpegStreamServer.h"

#include "LoopbackPort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

FfmpegStreamServer::FfmpegStreamServer(std::string file, Protocol protocol)
    : m_file(std::move(file)), m_protocol(protocol), m_port(FreeLoopbackPort())
{
}

FfmpegStreamServer::~FfmpegStreamServer()
{
    Stop();
}

QString FfmpegStreamServer::Url() const
{
    return m_protocol == Protocol::Http ? QString("http://127.0.0.1:%1/camera.ts").arg(m_port)
                                        : QString("tcp://127.0.0.1:%1").arg(m_port);
}

bool FfmpegStreamServer::Start(int timeoutMs)
{
    // A running ffmpeg is stopped first, so calling Start again replaces it; its error output is
    // kept.
    Stop();
    m_process = std::make_unique<QProcess>();
    // -re sends at the file's own rate, -stream_loop -1 repeats the file without end, and -c copy
    // passes the streams through without encoding.
    QStringList args{"-nostdin",     "-v",   "error", "-re",
                     "-stream_loop", "-1",   "-i",    QString::fromStdString(m_file),
                     "-c",           "copy", "-f",    "mpegts"};
    // HTTP listens through the -listen option; bare TCP asks for it in the URL's query.
    if (m_protocol == Protocol::Http)
        args << "-listen"
             << "1" << Url();
    else
        args << Url() + "?listen=1";
    m_process->start("ffmpeg", args);
    if (!m_process->waitForStarted(timeoutMs))
        return false;
    QElapsedTimer waited;
    waited.start();
    // Polling also ends when ffmpeg exits early, for example on a bad file, and Stop then collects
    // what it wrote to stderr.
    while (waited.elapsed() < timeoutMs && m_process->state() == QProcess::Running) {
        if (ListeningOn(m_port))
            return true;
        QThread::msleep(50);
    }
    Stop();
    return false;
}

void FfmpegStreamServer::Stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // Asks the process to end, and kills it if it has not ended within 3 s.
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_errors += QString::fromLocal8Bit(m_process->readAllStandardError());
    m_process.reset();
}

bool ListeningOn(int port)
{
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // "  0: 0100007F:1F90 00000000:0000 0A ...": local address:port, remote, state (0A: listen).
    const QString local = QString(":%1").arg(port, 4, 16, QChar('0')).toUpper();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Field 1 is the local address:port, and field 3 is the socket state.
        if (fields.size() > 3 && fields[1].toUpper().endsWith(local.toLatin1()) && fields[3] == "0A")
            return true;
    }
    return false;
}
