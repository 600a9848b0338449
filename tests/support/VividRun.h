#pragma once

#include "ProgramFolder.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

// A run of "Torvane task" in the test VM's guest that records its two vivid
// devices. Its program folder is <name>/ in the results folder, so that the
// host can check the recordings, the index and the settings.
class VividRun
{
  public:
    explicit VividRun(const QString& name);
    ~VividRun(); // kills a run still going

    // Puts both devices into a known state, which the driver keeps between
    // openers: 320x180 YUYV at 25 fps, only the frame counters drawn on the
    // bars (so every frame differs from the one before), no faults.
    static bool PrepareDevices(std::string* error);

    void Start(const QStringList& extraEnvironment = {});
    // SIGTERM and a wait; true for a normal exit with status 0.
    bool Stop(QString* why);
    qint64 Pid() const { return m_process.processId(); }
    bool Running() const { return m_process.state() != QProcess::NotRunning; }

    ProgramFolder& Program() { return *m_program; }
    // The recordings of camera (1-based), oldest first.
    QStringList Videos(int camera) const;
    // Waits until camera has at least count recordings.
    bool WaitForVideos(int camera, int count, int timeoutMs) const;

  private:
    std::unique_ptr<ProgramFolder> m_program;
    QProcess m_process;
};

// The checks every recording of a vivid device must pass: a 320x240 MPEG-4
// file that decodes cleanly, at least minSec long, whose frames show the
// colour bars and the time label, and pictures that keep changing (no frozen
// stretch longer than maxFrozenSec). Empty when all hold, else what failed.
QString CheckVividRecording(const QString& path, double minSec, double maxFrozenSec);
