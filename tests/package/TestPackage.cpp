// The Debian package: what it holds, its metadata, and its executable run the
// way the user service runs it. The package is unpacked into a throw-away root
// (dpkg-deb -x) and runs on the libraries of this machine, which the
// package's computed dependencies must name; installing it for real would
// need root and leave the machine changed.
#include "app/IniFile.h"

#include "RecordingChecks.h"
#include "TempDir.h"
#include "VideoProbe.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace {

struct ToolResult
{
    bool ran = false;
    int exitCode = -1;
    QByteArray output; // standard output and error together
};

ToolResult Run(const QString& program, const QStringList& arguments, const QStringList& environment = {},
               int timeoutMs = 120000)
{
    ToolResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    result.ran = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    result.output = process.readAll();
    return result;
}

// Every file and folder under root with its size and change time: what a run
// must leave as it was.
QStringList TreeState(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        entries << QString("%1 %2 %3")
                       .arg(QDir(root).relativeFilePath(info.filePath()))
                       .arg(info.isDir() ? 0 : info.size())
                       .arg(info.metadataChangeTime().toMSecsSinceEpoch());
    }
    entries.sort();
    return entries;
}

// A user id of nobody on this machine, for the run as an ordinary user.
uid_t UnusedUid()
{
    for (uid_t uid = 61234; uid < 65000; ++uid)
        if (getpwuid(uid) == nullptr)
            return uid;
    return 0;
}

bool ChownTree(const QString& path, uid_t uid)
{
    if (::chown(QFile::encodeName(path).constData(), uid, uid) != 0)
        return false;
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        if (::lchown(QFile::encodeName(it.next()).constData(), uid, uid) != 0)
            return false;
    return true;
}

} // namespace

class TestPackage : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void holdsTheProgramAndItsDesktopFiles();
    void dependenciesComeFromTheLinkedLibrariesAndAreHere();
    void metadataValidates_data();
    void metadataValidates();
    void lintianFindsNoErrorsOrWarnings();
    void installedCopyRecordsForAUserWithoutADisplay();

  private:
    QString Root(const QString& path = {}) const { return m_dir.path() + "/root" + path; }

    QTemporaryDir m_dir;
    QString m_package;
    QString m_appId;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The run as another user must be able to reach the unpacked program.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup));
    m_appId = qEnvironmentVariable("TORVANE_APP_ID");
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(QString("%1 is missing: scripts/deps installs it").arg(tool)));
    }

    // A package given from outside (scripts/package), else one made from this build.
    m_package = qEnvironmentVariable("TORVANE_PACKAGE");
    if (m_package.isEmpty()) {
        const QString out = m_dir.path() + "/cpack";
        QElapsedTimer clock;
        clock.start();
        const ToolResult cpack =
            Run(qEnvironmentVariable("TORVANE_CPACK"),
                {"-G", "DEB", "--config", qEnvironmentVariable("TORVANE_CPACK_CONFIG"), "-B", out});
        QVERIFY2(cpack.ran && cpack.exitCode == 0, cpack.output.constData());
        const QStringList debs = QDir(out).entryList({"*.deb"}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        m_package = out + "/" + debs.first();
        qInfo("package made in %.1f s: %s", clock.elapsed() / 1000.0, qPrintable(debs.first()));
    }
    const ToolResult unpack = Run("dpkg-deb", {"-x", m_package, Root()});
    QVERIFY2(unpack.ran && unpack.exitCode == 0, unpack.output.constData());
}

void TestPackage::cleanupTestCase()
{
    // Writable again, so that the temporary folder can go.
    QFile::setPermissions(Root("/usr/bin"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestPackage::holdsTheProgramAndItsDesktopFiles()
{
    QVERIFY(QFileInfo(Root("/usr/bin/Torvane")).isExecutable());
    // Nothing else beside the executable: what it reads is in the data folder.
    QCOMPARE(QDir(Root("/usr/bin")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"Torvane"});
    for (const char* file : {"/usr/share/torvane/skin.qss", "/usr/share/torvane/readme.html"})
        QVERIFY2(QFile(Root(file)).size() > 0, qPrintable(file));
    QVERIFY(QFile::exists(Root("/usr/share/applications/" + m_appId + ".desktop")));
    QVERIFY(QFile::exists(Root("/usr/share/metainfo/" + m_appId + ".metainfo.xml")));
    QVERIFY(QFile::exists(Root("/usr/share/man/man1/Torvane.1.gz")));
    QVERIFY(QFile::exists(Root("/usr/share/doc/torvane/copyright")));
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString icon =
            Root(QString("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(m_appId));
        QCOMPARE(QImageReader(icon).size(), QSize(size, size));
    }
    // The unit names the executable where the package puts it, whatever this build's prefix.
    QFile unit(Root("/usr/lib/systemd/user/torvane.service"));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QByteArray text = unit.readAll();
    QVERIFY2(text.contains("\nExecStart=/usr/bin/Torvane task\n"), text.constData());
    QVERIFY(text.contains("\nRestart=on-failure\n"));
    QVERIFY(text.contains("\nKillSignal=SIGTERM\n"));
}

void TestPackage::dependenciesComeFromTheLinkedLibrariesAndAreHere()
{
    const ToolResult field = Run("dpkg-deb", {"-f", m_package, "Depends"});
    QVERIFY(field.ran && field.exitCode == 0);
    const QByteArray depends = field.output.trimmed();
    for (const char* library : {"libqt6widgets6", "libavcodec", "libavformat", "libswscale", "libopencv-core",
                                "libsqlite3-0", "libcurl4", "libtinyxml2", "libc6"})
        QVERIFY2(depends.contains(library), depends.constData());

    // The run below uses this machine's libraries: they must be what the package asks for.
    QFile control(m_dir.path() + "/control");
    QVERIFY(control.open(QIODevice::WriteOnly));
    control.write(
        "Source: torvane-dependency-check\n\nPackage: torvane-dependency-check\nArchitecture: any\n");
    control.close();
    const ToolResult check =
        Run("dpkg-checkbuilddeps", {"-d", QString::fromUtf8(depends), control.fileName()});
    QVERIFY2(check.ran && check.exitCode == 0, check.output.constData());
}

void TestPackage::metadataValidates_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("success"); // the one line a clean result prints, if any

    QTest::newRow("desktop entry") << "desktop-file-validate"
                                   << QStringList{Root("/usr/share/applications/" + m_appId + ".desktop")}
                                   << QStringList{} << "";
    QTest::newRow("AppStream") << "appstreamcli"
                               << QStringList{"validate", "--no-net", "--pedantic",
                                              Root("/usr/share/metainfo/" + m_appId + ".metainfo.xml")}
                               << QStringList{} << "✔ Validation was successful.";
    // A user manager's view, with ExecStart pointed into the unpacked root (the
    // only change to the unit) and the manual page found there.
    QTest::newRow("user unit") << "systemd-analyze"
                               << QStringList{"--user", "verify", m_dir.path() + "/unit/torvane.service"}
                               << QStringList{"XDG_RUNTIME_DIR=" + m_dir.path() + "/runtime",
                                              "MANPATH=" + Root("/usr/share/man")}
                               << "";
}

void TestPackage::metadataValidates()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QString, success);
    if (QStandardPaths::findExecutable(tool).isEmpty())
        QSKIP(qPrintable(tool + " is missing: scripts/deps installs it"));
    if (tool == "systemd-analyze") {
        QFile unit(Root("/usr/lib/systemd/user/torvane.service"));
        QVERIFY(unit.open(QIODevice::ReadOnly));
        QByteArray text = unit.readAll();
        text.replace("\nExecStart=/", "\nExecStart=" + QFile::encodeName(Root()) + "/");
        QVERIFY(QDir().mkpath(m_dir.path() + "/unit") && QDir().mkpath(m_dir.path() + "/runtime"));
        QFile copy(m_dir.path() + "/unit/torvane.service");
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(text) == text.size());
    }
    const ToolResult result = Run(tool, arguments, environment);
    QVERIFY(result.ran);
    QVERIFY2(result.exitCode == 0, result.output.constData());
    // Clean means silent: these tools report warnings with a success status.
    QCOMPARE(QString::fromUtf8(result.output).trimmed(), success);
}

void TestPackage::lintianFindsNoErrorsOrWarnings()
{
    if (QStandardPaths::findExecutable("lintian").isEmpty())
        QSKIP("lintian is missing: scripts/deps installs it");
    const ToolResult result = Run("lintian", {m_package});
    QVERIFY(result.ran);
    // Information tags may stay (the README says which and why).
    QStringList problems;
    for (const QByteArray& line : result.output.split('\n'))
        if (line.startsWith("E:") || line.startsWith("W:"))
            problems << QString::fromUtf8(line);
    QVERIFY2(problems.isEmpty() && result.exitCode == 0, result.output.constData());
}

void TestPackage::installedCopyRecordsForAUserWithoutADisplay()
{
    // As root, the run takes a user id that no account has, with its home in
    // the temporary folder; an ordinary user runs it as itself.
    uid_t uid = geteuid();
    const bool asRoot = uid == 0;
    if (asRoot) {
        uid = UnusedUid();
        if (uid == 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
            QSKIP("root, and no way to run as an ordinary user here (setpriv, a free user id)");
    }
    const QString home = m_dir.path() + "/家 home";
    const QString videos = home + "/我的 视频";
    QVERIFY(QDir().mkpath(home + "/.config"));
    QFile userDirs(home + "/.config/user-dirs.dirs");
    QVERIFY(userDirs.open(QIODevice::WriteOnly));
    userDirs.write("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/我的 视频\"\n");
    userDirs.close();
    if (asRoot) {
        QVERIFY(ChownTree(home, uid));
    } else {
        // The package's folders belong to root; unpacked by a user they would be its own.
        QVERIFY(QFile::setPermissions(Root("/usr/bin"), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                            QFileDevice::ReadOther | QFileDevice::ExeOther));
    }
    const QStringList before = TreeState(Root());

    // The environment of a lingering user service: no display, no Qt platform named.
    QProcessEnvironment env;
    env.insert("HOME", home);
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("LANG", "C.UTF-8");
    env.insert("TORVANE_SOURCES", "pattern");
    env.insert("TORVANE_NO_V4L2", "1");
    env.insert("TORVANE_UPDATE_URL", "http://127.0.0.1:9/Torvane.xml"); // a closed port
    QProcess torvane;
    torvane.setProcessEnvironment(env);
    torvane.setWorkingDirectory("/");
    torvane.setProcessChannelMode(QProcess::MergedChannels);
    const QString executable = Root("/usr/bin/Torvane");
    if (asRoot) {
        // setpriv replaces itself with Torvane: the signal below reaches it.
        torvane.start("setpriv", {QString("--reuid=%1").arg(uid), QString("--regid=%1").arg(uid),
                                  "--clear-groups", "--", executable, "task"});
    } else {
        torvane.start(executable, {"task"});
    }
    QVERIFY(torvane.waitForStarted(10000));
    QElapsedTimer clock;
    clock.start();

    const QString recordings = videos + "/监控录像";
    const auto recorded = [&] { return QDir(recordings).entryList({"*.avi"}, QDir::Files); };
    while (recorded().isEmpty() && clock.elapsed() < 60000 && torvane.state() == QProcess::Running)
        QTest::qWait(200);
    QVERIFY2(!recorded().isEmpty(), torvane.readAll().constData());
    while (clock.elapsed() < 10000 && torvane.state() == QProcess::Running)
        QTest::qWait(200);
    QCOMPARE(torvane.state(), QProcess::Running);
    QCOMPARE(::kill(static_cast<pid_t>(torvane.processId()), SIGTERM), 0);
    QVERIFY(torvane.waitForFinished(60000));
    const QByteArray output = torvane.readAll();
    QVERIFY2(torvane.exitStatus() == QProcess::NormalExit && torvane.exitCode() == 0, output.constData());

    // The recordings are finished files in the user's videos folder.
    const QStringList files = recorded();
    QVERIFY(!files.isEmpty());
    for (const QString& name : files) {
        const VideoInfo info = ProbeVideo((recordings + "/" + name).toStdString());
        QVERIFY2(info.ok && info.durationSec > 0,
                 qPrintable(name + ": " + QString::fromStdString(FormatSummary(info))));
        QCOMPARE(info.width, 320);
    }
    // Settings and index in the user's XDG folders, naming that folder and those files.
    const std::string config = (home + "/.config/torvane/config.ini").toStdString();
    QCOMPARE(QString::fromStdString(IniGetString(config, "main", "savepath", "")), recordings + "/");
    const std::vector<std::string> rows = IndexRows((home + "/.local/share/torvane/video.db").toStdString());
    QCOMPARE(int(rows.size()), files.size());
    for (const std::string& row : rows)
        QVERIFY2(files.contains(QFileInfo(QString::fromStdString(row)).fileName()), row.c_str());
    struct stat owner = {};
    QCOMPARE(::stat(config.c_str(), &owner), 0);
    QCOMPARE(owner.st_uid, uid);
    // New folders of the user's files are private to the user.
    for (const QString& folder : {home + "/.config/torvane", home + "/.local/share/torvane"})
        QVERIFY2(!(QFileInfo(folder).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)),
                 qPrintable(folder));

    // Nothing was written beside the executable, nor anywhere else in the installation.
    QCOMPARE(TreeState(Root()), before);
}

QTEST_GUILESS_MAIN(TestPackage)
#include "TestPackage.moc"
