// Runs the real Torvane executable (offscreen) from a copy of the program
// directory and ends it with signals, as a session logout or a service manager would.
#include "app/IniFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <csignal>

namespace {

bool CopyProgram(const QString& to, bool withSkin = true)
{
    const QString from = qEnvironmentVariable("TORVANE_PROGRAM_DIR");
    for (const char* name : {"Torvane", "skin.qss", "readme.html"}) {
        if (!withSkin && QByteArray(name) == "skin.qss") {
            continue;
        }
        if (!QFile::copy(from + "/" + name, to + "/" + name)) {
            return false;
        }
    }
    return QFile::setPermissions(to + "/Torvane", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
}

// Whether the process has a handler for the signal (SigCgt in /proc/PID/status).
bool SignalCaught(const QString& statusPath, int signalNumber)
{
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            const quint64 mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            return (mask >> (signalNumber - 1)) & 1;
        }
    }
    return false;
}

} // namespace

class TestTorvaneProcess : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void signalClosesLikeTheCloseBox_data();
    void signalClosesLikeTheCloseBox();
    void usr1RequestsASnapshotAndKeepsRunning();
    void taskWithoutADisplayRecordsWithNoWindow();
    void signalDuringTheSkinMessageEndsCleanly();
    void fifoSettingsFileNeitherBlocksNorKeepsSignalsOut();
    void repeatedSignalsWhileRecordingFinishEveryFile_data();
    void repeatedSignalsWhileRecordingFinishEveryFile();
    void signalAtAnyMomentOfStartUpEndsCleanly_data();
    void signalAtAnyMomentOfStartUpEndsCleanly();

  private:
    bool Start(QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel,
               const QStringList& arguments = {});
    // Starts "Torvane task" recording two synthetic cameras.
    bool StartRecording();
    // Recordings in the default folder; each must be finished (have an index).
    QStringList Recordings() const;
    void ExpectFinished(const QStringList& recordings);
    bool StartAndWaitUntilUp();

    QTemporaryDir* m_dir = nullptr;
    QProcess* m_process = nullptr;
    std::string m_config;
};

void TestTorvaneProcess::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(QDir(m_dir->path()).mkpath("bin") && QDir(m_dir->path()).mkpath("elsewhere"));
    const bool withSkin = QByteArray(QTest::currentTestFunction()) != "signalDuringTheSkinMessageEndsCleanly";
    QVERIFY(CopyProgram(m_dir->filePath("bin"), withSkin));
    m_config = m_dir->filePath("bin/config.ini").toStdString();
    m_process = new QProcess;
}

void TestTorvaneProcess::cleanup()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    delete m_process;
    delete m_dir;
}

bool TestTorvaneProcess::Start(QProcess::ProcessChannelMode channels, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TORVANE_SOURCES", "pattern;pattern");
    m_process->setProcessEnvironment(env);
    // Started from another folder: its files still go beside the executable.
    m_process->setWorkingDirectory(m_dir->filePath("elsewhere"));
    m_process->setProcessChannelMode(channels);
    m_process->start(m_dir->filePath("bin/Torvane"), arguments);
    return m_process->waitForStarted(5000);
}

bool TestTorvaneProcess::StartRecording()
{
    return Start(QProcess::ForwardedErrorChannel, {"task"});
}

QStringList TestTorvaneProcess::Recordings() const
{
    QDir folder(m_dir->filePath("bin/监控录像"));
    QStringList paths;
    for (const QString& name : folder.entryList({"*.avi"}, QDir::Files))
        paths << folder.filePath(name);
    return paths;
}

void TestTorvaneProcess::ExpectFinished(const QStringList& recordings)
{
    for (const QString& path : recordings) {
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
        QVERIFY(probe.waitForFinished(20000));
        const double duration = probe.readAllStandardOutput().trimmed().toDouble();
        QVERIFY2(duration > 0, qPrintable(path + " has no index: it was not finished"));
    }
}

bool TestTorvaneProcess::StartAndWaitUntilUp()
{
    if (!Start()) {
        return false;
    }
    // The window's initialisation writes "topmost" just before it is shown.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 && m_process->state() == QProcess::Running) {
        if (IniGetInt(m_config, "main", "topmost", -1) == 0) {
            QTest::qWait(300); // into its event loop
            return true;
        }
        QTest::qWait(50);
    }
    return false;
}

void TestTorvaneProcess::signalClosesLikeTheCloseBox_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestTorvaneProcess::signalClosesLikeTheCloseBox()
{
    QFETCH(int, signalNumber);
    QVERIFY(StartAndWaitUntilUp());
    QVERIFY(IniGetString(m_config, "window", "right").empty());

    QCOMPARE(::kill(static_cast<pid_t>(m_process->processId()), signalNumber), 0);
    QVERIFY(m_process->waitForFinished(15000));
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_process->exitCode(), 0);

    const int left = IniGetInt(m_config, "window", "left", 0);
    const int top = IniGetInt(m_config, "window", "top", 0);
    const int right = IniGetInt(m_config, "window", "right", 0);
    const int bottom = IniGetInt(m_config, "window", "bottom", 0);
    QVERIFY2(right - left > 500 && bottom - top > 300,
             qPrintable(QString("window %1,%2,%3,%4").arg(left).arg(top).arg(right).arg(bottom)));
    QVERIFY(!QFile::exists(m_dir->filePath("elsewhere/config.ini")));
}

void TestTorvaneProcess::usr1RequestsASnapshotAndKeepsRunning()
{
    QVERIFY(StartAndWaitUntilUp());
    const qint64 pid = m_process->processId();
    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGUSR1), 0);
    // The default action of SIGUSR1 would have ended the process.
    QVERIFY(!m_process->waitForFinished(500));
    QCOMPARE(m_process->state(), QProcess::Running);

    QCOMPARE(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    QVERIFY(m_process->waitForFinished(15000));
    QCOMPARE(m_process->exitCode(), 0);
}

// A service: "task" with no display at all. It records every camera without
// a window: no application object that could make one, so Qt loads no display
// platform (offscreen or other) into the process.
void TestTorvaneProcess::taskWithoutADisplayRecordsWithNoWindow()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    env.insert("TORVANE_SOURCES", "pattern;pattern");
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(m_dir->filePath("bin/Torvane"), {"task"});
    QVERIFY(m_process->waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(Recordings().size(), 2, 10000);
    QTest::qWait(1500);

    QFile maps(QStringLiteral("/proc/%1/maps").arg(m_process->processId()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY(!mapped.isEmpty());
    QVERIFY2(!mapped.contains("/platforms/libq"), "a display platform was loaded");

    QCOMPARE(::kill(static_cast<pid_t>(m_process->processId()), SIGTERM), 0);
    QVERIFY(m_process->waitForFinished(15000));
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_process->exitCode(), 0);
    ExpectFinished(Recordings());
    // What it did is in its log: both cameras' files started and finished.
    const QString log = QString::fromUtf8(m_process->readAllStandardError());
    QCOMPARE(log.count(QStringLiteral(": 开始录像文件 ")), 2);
    QCOMPARE(log.count(QStringLiteral(": 录像文件完成 ")), 2);
}

void TestTorvaneProcess::signalDuringTheSkinMessageEndsCleanly()
{
    // Without skin.qss the start-up stops at the skin message, before any window.
    QVERIFY(Start());
    QVERIFY(!m_process->waitForFinished(1500));
    QVERIFY(!QFile::exists(QString::fromStdString(m_config)));

    QCOMPARE(::kill(static_cast<pid_t>(m_process->processId()), SIGTERM), 0);
    QVERIFY(m_process->waitForFinished(15000));
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_process->exitCode(), 0);
}

void TestTorvaneProcess::fifoSettingsFileNeitherBlocksNorKeepsSignalsOut()
{
    // Reading a FIFO would wait for a writer forever, with SIGTERM queued behind it.
    QCOMPARE(mkfifo(m_config.c_str(), 0644), 0);
    QVERIFY(Start(QProcess::SeparateChannels));
    // The line comes from the first read, by the window's initialisation: past
    // the signal relay's installation, and not stuck in the read.
    const QString config = QString::fromStdString(m_config);
    QString errors;
    QElapsedTimer clock;
    clock.start();
    while (!errors.contains(config) && clock.elapsed() < 15000 && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(100);
        errors += QString::fromUtf8(m_process->readAllStandardError());
    }
    QVERIFY2(errors.contains(config), qPrintable(errors));
    QVERIFY(!m_process->waitForFinished(500)); // up, with its message on screen

    QCOMPARE(::kill(static_cast<pid_t>(m_process->processId()), SIGTERM), 0);
    QVERIFY(m_process->waitForFinished(10000));
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_process->exitCode(), 0);

    struct stat info = {};
    QCOMPARE(::stat(m_config.c_str(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode)); // never replaced by a written file
    // Said once on standard error, naming the file.
    errors += QString::fromUtf8(m_process->readAllStandardError());
    const QStringList lines = errors.split('\n').filter(config);
    QVERIFY2(lines.size() == 1, qPrintable(errors));
}

void TestTorvaneProcess::repeatedSignalsWhileRecordingFinishEveryFile_data()
{
    QTest::addColumn<QList<int>>("signalNumbers");
    QTest::newRow("SIGTERM twice") << QList<int>{SIGTERM, SIGTERM};
    QTest::newRow("SIGINT, SIGHUP, SIGTERM") << QList<int>{SIGINT, SIGHUP, SIGTERM};
}

// A second signal used to end the wait for the recordings: the process hung,
// its files without an index.
void TestTorvaneProcess::repeatedSignalsWhileRecordingFinishEveryFile()
{
    QFETCH(QList<int>, signalNumbers);
    QVERIFY(StartRecording());
    QTRY_VERIFY_WITH_TIMEOUT(Recordings().size() == 2, 15000);
    QTest::qWait(1500);
    const pid_t pid = static_cast<pid_t>(m_process->processId());
    for (int signalNumber : signalNumbers) {
        QCOMPARE(::kill(pid, signalNumber), 0);
        ::usleep(3000); // 3 ms apart
    }
    QVERIFY(m_process->waitForFinished(20000));
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_process->exitCode(), 0);
    const QStringList recordings = Recordings();
    QCOMPARE(recordings.size(), 2);
    ExpectFinished(recordings);
}

void TestTorvaneProcess::signalAtAnyMomentOfStartUpEndsCleanly_data()
{
    QTest::addColumn<int>("delayMs");
    for (int delayMs : {0, 20, 100, 250, 500, 900})
        QTest::newRow(qPrintable(QString("%1 ms").arg(delayMs))) << delayMs;
}

// From the first instruction of main on: a signal before the window, while
// the cameras open, or as the first frames arrive ends the process with
// status 0 and leaves only finished files. (Before main the libraries are
// still being loaded and nothing of the program can run.)
void TestTorvaneProcess::signalAtAnyMomentOfStartUpEndsCleanly()
{
    QFETCH(int, delayMs);
    QVERIFY(StartRecording());
    // main's first instruction installs the handler: the kernel shows it as caught.
    const QString status = QString("/proc/%1/status").arg(m_process->processId());
    QTRY_VERIFY_WITH_TIMEOUT(SignalCaught(status, SIGTERM), 10000);
    if (delayMs > 0)
        QTest::qWait(delayMs);
    QCOMPARE(::kill(static_cast<pid_t>(m_process->processId()), SIGTERM), 0);
    QVERIFY(m_process->waitForFinished(20000));
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_process->exitCode(), 0);
    ExpectFinished(Recordings());
}

QTEST_MAIN(TestTorvaneProcess)
#include "TestTorvaneProcess.moc"
