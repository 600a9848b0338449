/*
 * Runs rtsp_server.py under the system python as a child process and talks to it over its standard
 * streams. Start launches it, waits for a line beginning "ready" and then for the port to accept
 * TCP connections. Stop closes its standard input and kills it if that fails. FramesSent sends a
 * "where" line and parses the "at" reply, and standard error is gathered into m_errors at each
 * start and stop.
 */
#include "RtspTestServer.h"

#include "LoopbackPort.h"

#include <QElapsedTimer>
#include <QThread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A plain TCP connect to the loopback port, closed at once; success means something is listening.
bool Answers(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

} // namespace

RtspTestServer::RtspTestServer(std::vector<std::pair<std::string, std::string>> mounts, int port)
    : m_mounts(std::move(mounts)), m_port(port > 0 ? port : FreeLoopbackPort())
{
}

RtspTestServer::~RtspTestServer()
{
    Stop();
}

bool RtspTestServer::Start(int timeoutMs)
{
    // Stopping first lets a second Start replace the running process while m_port stays the same.
    Stop();
    m_process = std::make_unique<QProcess>();
    QStringList args{QStringLiteral(TORVANE_TEST_SUPPORT_DIR "/rtsp_server.py"), QString::number(m_port)};
    for (const auto& [mount, file] : m_mounts)
        args << QString::fromStdString(mount + "=" + file);
    // The distribution's python, which has the GStreamer bindings.
    m_process->start("/usr/bin/python3", args);
    if (!m_process->waitForStarted(timeoutMs))
        return false;
    QElapsedTimer waited;
    waited.start();
    QByteArray said;
    // One timer covers both the wait for the first line and the wait for the port, so Start ends
    // within timeoutMs of the process starting; the loop also ends if the process exits.
    while (!said.contains('\n') && waited.elapsed() < timeoutMs && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(100);
        said += m_process->readAllStandardOutput();
    }
    m_errors += QString::fromLocal8Bit(m_process->readAllStandardError());
    if (!said.startsWith("ready")) {
        Stop();
        return false;
    }
    // The port right after a stop may still be in the kernel's hands.
    while (waited.elapsed() < timeoutMs) {
        if (Answers(m_port))
            return true;
        QThread::msleep(50);
    }
    Stop();
    return false;
}

void RtspTestServer::Stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // Its standard input closing ends it; a server that hangs is killed.
        m_process->closeWriteChannel();
        // Up to 3 s for a clean exit, then up to 3 s more after kill.
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    m_errors += QString::fromLocal8Bit(m_process->readAllStandardError());
    m_process.reset();
}

bool RtspTestServer::Running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString RtspTestServer::Url(const std::string& mount) const
{
    return QString("rtsp://127.0.0.1:%1%2").arg(m_port).arg(QString::fromStdString(mount));
}

int64_t RtspTestServer::FramesSent(const std::string& mount)
{
    if (!Running())
        return -1;
    m_process->readAllStandardOutput(); // nothing else is said, but stay in step
    m_process->write(QByteArray("where ") + mount.c_str() + "\n");
    const QByteArray expected = QByteArray("at ") + mount.c_str() + " ";
    QByteArray answer;
    QElapsedTimer waited;
    waited.start();
    // A reply "at /main 250\n" to a request for "/main" gives 250; a reply not starting with "at
    // /main ", or no full line within 3 s, gives -1.
    while (!answer.contains('\n') && waited.elapsed() < 3000) {
        m_process->waitForReadyRead(100);
        answer += m_process->readAllStandardOutput();
    }
    if (!answer.startsWith(expected))
        return -1;
    bool ok = false;
    const int64_t frames = answer.mid(expected.size()).trimmed().toLongLong(&ok);
    return ok ? frames : -1;
}
