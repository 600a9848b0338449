#pragma once

#include <QObject>

class QSocketNotifier;

// Makes SIGINT, SIGTERM, SIGHUP and SIGUSR1 harmless at any moment: the
// handler only writes the signal's number into a socket pair. Call it first
// thing in main, before any object exists; the handlers stay for the rest of
// the process, so a signal during start-up or shutdown waits there (or, once
// nobody reads, is dropped) instead of killing the process mid-write.
bool InstallSignalHandlers();

// Turns the signals caught by those handlers into a Qt signal on the GUI
// thread, read when the event loop runs. Installs the handlers if that has
// not happened yet.
class SignalRelay : public QObject
{
    Q_OBJECT

  public:
    explicit SignalRelay(QObject* parent = nullptr);
    ~SignalRelay() override;

    bool isValid() const { return m_notifier != nullptr; }

  signals:
    void signalReceived(int signalNumber);

  private:
    void ReadSignals();

    QSocketNotifier* m_notifier = nullptr;
};
