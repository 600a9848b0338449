/*
 * Sets up a folder holding a copy of the program and starts it there as a child process, with an
 * environment that points it at given sources, keeps it off any display and sends its update check
 * to a closed local port. The default constructor uses a temporary directory held for the object's
 * life; the other wipes and recreates the folder it is given. FilesIn and WaitForFiles look in a
 * folder for files matching a wildcard pattern.
 */
#include "ProgramFolder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

// m_path reads m_temp, which works only when m_temp is declared before m_path, since members are
// initialised in declaration order.
ProgramFolder::ProgramFolder() : m_temp(std::make_unique<TempDir>()), m_path(m_temp->path())
{
    CopyProgram();
}

// A trailing slash is added so that file names can be appended directly; an empty folder stays
// empty.
ProgramFolder::ProgramFolder(const std::string& folder)
    : m_path(folder.empty() || folder.back() == '/' ? folder : folder + "/")
{
    // Everything already in the folder is deleted, earlier recordings included.
    QDir dir(QString::fromStdString(m_path));
    dir.removeRecursively();
    QDir().mkpath(dir.path());
    CopyProgram();
}

void ProgramFolder::CopyProgram()
{
    const QDir bin(qEnvironmentVariable("TORVANE_PROGRAM_DIR"));
    // Program files only: the settings and the index of earlier runs stay behind.
    const QStringList state{"config.ini", "video.db"};
    for (const QString& name : bin.entryList(QDir::Files))
        if (!state.contains(name))
            QFile::copy(bin.filePath(name), QString::fromStdString(File(name.toStdString())));
    // The executable's permissions are set from the original so that it can be started.
    QFile::setPermissions(QString::fromStdString(File("Torvane")),
                          QFile::permissions(bin.filePath("Torvane")));
}

void ProgramFolder::Start(QProcess& process, const QString& sources, V4l2Devices devices,
                          const QStringList& extraEnvironment, const QString& logFile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TORVANE_SOURCES", sources);
    if (devices == V4l2Devices::Hidden)
        env.insert("TORVANE_NO_V4L2", "1");
    else
        env.remove("TORVANE_NO_V4L2");
    env.insert("TORVANE_UPDATE_URL", "http://127.0.0.1:9/Torvane.xml"); // closed port
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // Entries are NAME=value; the value is everything after the first '=', so "A=b=c" sets A to
    // "b=c".
    for (const QString& entry : extraEnvironment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QDir::tempPath()); // files must not follow the working directory
    // Without a log file the program's error output goes to the test's own; its standard output
    // stays readable through process.
    if (logFile.isEmpty()) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(logFile);
    }
    process.start(QString::fromStdString(File("Torvane")), {"task"});
}

QStringList FilesIn(const std::string& folder, const QString& pattern)
{
    // Names come sorted and as full paths, so folder must end in '/'.
    QStringList names = QDir(QString::fromStdString(folder)).entryList({pattern}, QDir::Files, QDir::Name);
    for (QString& name : names)
        name = QString::fromStdString(folder) + name;
    return names;
}

bool WaitForFiles(const std::string& folder, const QString& pattern, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 50 ms; qWait keeps processing events meanwhile, and the call returns as soon as
    // at least count files match.
    while (timer.elapsed() < timeoutMs) {
        if (FilesIn(folder, pattern).size() >= count)
            return true;
        QTest::qWait(50);
    }
    return false;
}
