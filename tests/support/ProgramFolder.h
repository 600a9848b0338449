#pragma once

#include "TempDir.h"

#include <QProcess>
#include <QStringList>

#include <memory>
#include <string>

// A program folder of its own for a run of the real executable: the program
// files copied from TORVANE_PROGRAM_DIR, with config.ini, video.db and the
// recordings beside them.
class ProgramFolder
{
  public:
    // A temporary folder.
    ProgramFolder();
    // The given folder, emptied first; it stays after the test for a look at
    // what the run left.
    explicit ProgramFolder(const std::string& folder);

    std::string Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + name; }
    std::string RecordFolder() const { return File("监控录像/"); }

    enum class V4l2Devices
    {
        Hidden,  // only the sources given, whatever is plugged in
        Visible, // the machine's capture nodes too
    };
    // Starts "Torvane task" offscreen, with the update check pointed at a
    // closed port. extraEnvironment holds "NAME=VALUE" entries. Its standard
    // error goes to the test's own, or into logFile when one is named.
    void Start(QProcess& process, const QString& sources = "pattern;pattern",
               V4l2Devices devices = V4l2Devices::Hidden, const QStringList& extraEnvironment = {},
               const QString& logFile = {});

  private:
    void CopyProgram();

    std::unique_ptr<TempDir> m_temp;
    std::string m_path; // ends in '/'
};

// Full paths of the files in folder matching pattern, in name order.
QStringList FilesIn(const std::string& folder, const QString& pattern);

// Waits until folder holds at least count files matching pattern.
bool WaitForFiles(const std::string& folder, const QString& pattern, int count, int timeoutMs);
