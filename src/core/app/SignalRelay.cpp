/*
 * Relays POSIX signals to the Qt event loop through a socket pair. The handler writes each signal
 * number as one byte into one end, and a socket notifier on the other end reads the bytes and
 * emits them on the GUI thread.
 */
#include "app/SignalRelay.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

int g_signalFds[2] = {-1, -1};
constexpr int kRelayedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};

void OnSignal(int signalNumber)
{
    // Restoring errno leaves the interrupted code's errno as it was after the handler's write.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe: one write; a full socket only loses a repeated signal.
    [[maybe_unused]] const ssize_t written = ::write(g_signalFds[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

bool InstallSignalHandlers()
{
    // A later call, or a relay built after main installed the handlers, reuses the existing pair.
    if (g_signalFds[0] >= 0) {
        return true;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0) {
        g_signalFds[0] = g_signalFds[1] = -1;
        return false;
    }
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls cut short by a relayed signal resume rather than fail with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kRelayedSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    return true;
}

SignalRelay::SignalRelay(QObject* parent) : QObject(parent)
{
    if (!InstallSignalHandlers()) {
        return;
    }
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalRelay::ReadSignals);
}

// The handlers stay installed: a signal after this point is dropped, never fatal.
SignalRelay::~SignalRelay() = default;

void SignalRelay::ReadSignals()
{
    unsigned char byte = 0;
    // The socket is non-blocking, so this loop drains every queued byte and stops once read finds
    // none.
    while (::read(g_signalFds[1], &byte, 1) == 1) {
        emit signalReceived(byte);
    }
}
