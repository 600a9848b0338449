// Where a portable and an installed copy keep their files, and the facts the
// decision reads from the system.
#include "app/IniFile.h"
#include "app/ProgramPaths.h"

#include "TempDir.h"
#include "UnwritableFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

namespace {

// Sets an environment variable for one scope; an empty value unsets it.
class ScopedEnv
{
  public:
    // qgetenv returns empty for an unset variable too, so m_had records whether there is anything
    // to restore.
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        // Because empty means unset, this class cannot set a variable to the empty string.
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // On scope exit, a variable that was set, even to "", gets its old value back; one that
        // was unset is removed again.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object. String literals do here.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Creates the parent folders, then writes the bytes. It is true only if the file opened and every
// byte was written.
bool WriteText(const std::string& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).path());
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

class TestProgramPaths : public QObject
{
    Q_OBJECT

  private slots:
    void cleanup();
    void decidesThePlaces_data();
    void decidesThePlaces();
    void readsTheFactsOfTheSystem_data();
    void readsTheFactsOfTheSystem();
    void portableFilesFollowTheProgramFolder();
    void installedCopyCreatesTheVideosFolder();
    void programPathSurvivesAReplacedExecutable();
};

// Runs after each test function and clears the global paths, so a folder set by one case cannot
// decide where the next one looks.
void TestProgramPaths::cleanup()
{
    g_programDir.clear();
    g_configPath.clear();
    g_programPlaces = ProgramPlaces();
}

void TestProgramPaths::decidesThePlaces_data()
{
    QTest::addColumn<QString>("programDir");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("dataDir");
    QTest::addColumn<QString>("xdgConfigHome");
    QTest::addColumn<QString>("xdgDataHome");
    QTest::addColumn<QString>("userDirs");
    QTest::addColumn<bool>("installed");
    // Expected folders; "~/" stands for the home folder /home/人 a/.
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("resources");
    QTest::addColumn<QString>("videos");

    const QString bin = "/usr/bin/";
    // Config and index folders are packed as "config|index" and split by row().
    const QString defaults = "~/.config/torvane/|~/.local/share/torvane/";
    auto row = [](const char* name, const QString& dir, bool writable, bool data, const QString& config,
                  const QString& dataHome, const QString& userDirs, bool installed, const QString& places,
                  const QString& resources, const QString& videos) {
        const QStringList two = places.split('|');
        QTest::newRow(name) << dir << writable << data << config << dataHome << userDirs << installed
                            << two.value(0) << two.value(1) << resources << videos;
    };
    // Portable: everything beside the executable, whatever the environment says.
    row("build folder", "/home/u/torvane/build/bin/", true, false, "/cfg", "/data", "", false,
        "/home/u/torvane/build/bin/|/home/u/torvane/build/bin/", "/home/u/torvane/build/bin/",
        "/home/u/torvane/build/bin/");
    // user-dirs.dirs is ignored for a portable copy.
    row("copied folder with space and Chinese", "/home/u/我的 程序/", true, false, "", "",
        "XDG_VIDEOS_DIR=\"$HOME/影片\"\n", false, "/home/u/我的 程序/|/home/u/我的 程序/",
        "/home/u/我的 程序/", "/home/u/我的 程序/");
    // A trailing slash is added to the program folder.
    row("program folder without its slash", "/opt/tv", true, false, "", "", "", false, "/opt/tv/|/opt/tv/",
        "/opt/tv/", "/opt/tv/");

    // Installed: the data folder of an installation, for root (who can write /usr/bin) as for users.
    row("package, ordinary user", bin, false, true, "", "", "", true, defaults, "/usr/share/torvane/",
        "~/Videos/");
    // Being able to write the program folder does not make it portable once a data folder exists.
    row("package, root", bin, true, true, "", "", "", true, defaults, "/usr/share/torvane/", "~/Videos/");
    row("other prefix, writable", "/home/u/.local/opt/tv/bin/", true, true, "", "", "", true, defaults,
        "/home/u/.local/opt/tv/share/torvane/", "~/Videos/");
    // An unwritable copy is installed too, but having no data folder, it finds its resources
    // beside the executable.
    row("unwritable copy without data folder", "/media/stick/torvane/", false, false, "", "", "", true,
        defaults, "/media/stick/torvane/", "~/Videos/");

    // XDG variables.
    row("XDG variables set", bin, false, true, "/srv/cfg", "/srv/数据 夹/", "", true,
        "/srv/cfg/torvane/|/srv/数据 夹/torvane/", "/usr/share/torvane/", "~/Videos/");
    // Relative XDG values fall back to the home-based defaults.
    row("relative XDG variables are ignored", bin, false, true, "cfg", "./data", "", true, defaults,
        "/usr/share/torvane/", "~/Videos/");

    // user-dirs.dirs, read as xdg-user-dir reads it.
    row("videos relative to $HOME", bin, false, true, "", "", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n", true,
        defaults, "/usr/share/torvane/", "~/Filme/");
    // Blanks around the line and around '=' are allowed. Comments and other entries are skipped,
    // and an absolute path is used as it is.
    row("videos absolute, space and Chinese", bin, false, true, "", "",
        "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "  XDG_VIDEOS_DIR = \"/srv/监控 视频\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
        true, defaults, "/usr/share/torvane/", "/srv/监控 视频/");
    row("escaped quote and backslash", bin, false, true, "", "",
        "XDG_VIDEOS_DIR=\"$HOME/My \\\"Clips\\\\\"\n", true, defaults, "/usr/share/torvane/",
        "~/My \"Clips\\/");
    row("last entry wins", bin, false, true, "", "",
        "XDG_VIDEOS_DIR=\"$HOME/old\"\nXDG_VIDEOS_DIR=\"$HOME/new\"\n", true, defaults, "/usr/share/torvane/",
        "~/new/");
    // A commented line, an unquoted value, a relative value and a bare $HOME are all rejected and
    // give ~/Videos/.
    row("commented entry", bin, false, true, "", "", "#XDG_VIDEOS_DIR=\"/srv/v\"\n", true, defaults,
        "/usr/share/torvane/", "~/Videos/");
    row("unquoted value", bin, false, true, "", "", "XDG_VIDEOS_DIR=$HOME/v\n", true, defaults,
        "/usr/share/torvane/", "~/Videos/");
    row("relative value", bin, false, true, "", "", "XDG_VIDEOS_DIR=\"Videos\"\n", true, defaults,
        "/usr/share/torvane/", "~/Videos/");
    row("$HOME alone (the folder switched off)", bin, false, true, "", "", "XDG_VIDEOS_DIR=\"$HOME\"\n", true,
        defaults, "/usr/share/torvane/", "~/Videos/");
    // The entry name must match exactly, not just as a prefix.
    row("another entry's name as prefix", bin, false, true, "", "", "XDG_VIDEOS_DIRS=\"/srv/x\"\n", true,
        defaults, "/usr/share/torvane/", "~/Videos/");
}

void TestProgramPaths::decidesThePlaces()
{
    QFETCH(QString, programDir);
    QFETCH(bool, writable);
    QFETCH(bool, dataDir);
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, xdgDataHome);
    QFETCH(QString, userDirs);
    QFETCH(bool, installed);
    QFETCH(QString, config);
    QFETCH(QString, index);
    QFETCH(QString, resources);
    QFETCH(QString, videos);

    PlaceFacts facts;
    facts.programDir = programDir.toStdString();
    facts.programDirWritable = writable;
    facts.dataDirPresent = dataDir;
    // A home folder with a space and a Chinese character shows that paths are joined as they are.
    // expand replaces only a leading "~/".
    facts.home = "/home/人 a";
    facts.xdgConfigHome = xdgConfigHome.toStdString();
    facts.xdgDataHome = xdgDataHome.toStdString();
    facts.userDirs = userDirs.toStdString();
    const ProgramPlaces places = DecideProgramPlaces(facts);

    const auto expand = [](QString path) { return path.replace(QRegularExpression("^~/"), "/home/人 a/"); };
    QCOMPARE(places.layout == ProgramLayout::Installed, installed);
    QCOMPARE(QString::fromStdString(places.configDir), expand(config));
    QCOMPARE(QString::fromStdString(places.indexDir), expand(index));
    QCOMPARE(QString::fromStdString(places.resourceDir), expand(resources));
    QCOMPARE(QString::fromStdString(places.videosDir), expand(videos));
}

void TestProgramPaths::readsTheFactsOfTheSystem_data()
{
    QTest::addColumn<bool>("withDataDir");
    QTest::addColumn<bool>("unwritable");
    QTest::newRow("copied folder") << false << false;
    QTest::newRow("installation") << true << false;
    QTest::newRow("unwritable folder") << false << true;
}

void TestProgramPaths::readsTheFactsOfTheSystem()
{
    QFETCH(bool, withDataDir);
    QFETCH(bool, unwritable);
    TempDir dir;
    // The data folder, when present, is the sibling share/ folder under the same prefix, as in the
    // installed rows.
    const std::string programDir = dir.file("前缀 x/bin/");
    QVERIFY(QDir().mkpath(QString::fromStdString(programDir)));
    if (withDataDir)
        QVERIFY(QDir().mkpath(QString::fromStdString(dir.file("前缀 x/share/torvane"))));
    std::function<void()> undo;
    if (unwritable) {
        // An empty undo function means the folder could not be made unwritable here.
        undo = MakeFolderUnwritable(programDir);
        if (!undo)
            QSKIP("no way to make a folder unwritable here");
    }
    const std::string home = dir.file("home");
    QVERIFY(WriteText(dir.file("cfg/user-dirs.dirs"), "XDG_VIDEOS_DIR=\"$HOME/录像\"\n"));
    // HOME and XDG_CONFIG_HOME point into the temp folder, and XDG_DATA_HOME is unset, until the
    // end of the function.
    ScopedEnv homeEnv("HOME", QByteArray::fromStdString(home));
    ScopedEnv configEnv("XDG_CONFIG_HOME", QByteArray::fromStdString(dir.file("cfg")));
    ScopedEnv dataEnv("XDG_DATA_HOME", {});

    const PlaceFacts facts = ReadPlaceFacts(programDir);
    // The folder is made writable again before any QCOMPARE can return early.
    if (undo)
        undo();
    QCOMPARE(facts.programDir, programDir);
    QCOMPARE(facts.dataDirPresent, withDataDir);
    QCOMPARE(facts.programDirWritable, !unwritable);
    QCOMPARE(facts.home, home);
    QCOMPARE(facts.xdgConfigHome, dir.file("cfg"));
    // An unset variable reads as an empty string.
    QCOMPARE(facts.xdgDataHome, std::string());
    // user-dirs.dirs is read from $XDG_CONFIG_HOME and kept verbatim for DecideProgramPlaces.
    QCOMPARE(facts.userDirs, std::string("XDG_VIDEOS_DIR=\"$HOME/录像\"\n"));
    // The autostart entry goes to the same configuration folder.
    QCOMPARE(XdgConfigHome(), dir.file("cfg/"));
}

void TestProgramPaths::portableFilesFollowTheProgramFolder()
{
    // What every test that points g_programDir at a folder of its own relies on.
    TempDir dir;
    // With only g_programDir set and g_programPlaces at its defaults, all three places resolve to
    // the program folder.
    g_programDir = dir.path();
    for (ProgramPlace place : {ProgramPlace::Index, ProgramPlace::Resources, ProgramPlace::Videos})
        QCOMPARE(ProgramPlaceDir(place), dir.path());
    // GetDefaultSaveFolder also creates the folder it returns.
    QCOMPARE(GetDefaultSaveFolder(), dir.file("监控录像/"));
    QVERIFY(QFileInfo(QString::fromStdString(dir.file("监控录像"))).isDir());
}

void TestProgramPaths::installedCopyCreatesTheVideosFolder()
{
    TempDir dir;
    g_programDir = dir.file("bin/");
    // The installed layout is set directly, skipping the decision.
    g_programPlaces.layout = ProgramLayout::Installed;
    g_programPlaces.configDir = dir.file("config/torvane/");
    g_programPlaces.indexDir = dir.file("data/torvane/");
    g_programPlaces.resourceDir = dir.file("share/torvane/");
    g_programPlaces.videosDir = dir.file("home/视频 v/"); // not there yet, as on a new account

    QCOMPARE(ProgramPlaceDir(ProgramPlace::Index), dir.file("data/torvane/"));
    QCOMPARE(ProgramPlaceDir(ProgramPlace::Resources), dir.file("share/torvane/"));
    // The save folder is created together with its missing parents.
    QCOMPARE(GetDefaultSaveFolder(), dir.file("home/视频 v/监控录像/"));
    QVERIFY(QFileInfo(QString::fromStdString(dir.file("home/视频 v/监控录像"))).isDir());
    // Nothing is created beside the executable in the installed layout.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(dir.file("bin"))));
}

void TestProgramPaths::programPathSurvivesAReplacedExecutable()
{
    // A package upgrade replaces the file of a running copy; the kernel then
    // names it "... (deleted)", which must not reach the autostart entry.
    TempDir dir;
    const QString copy = QString::fromStdString(dir.file("升级 前/ProgramPathProbe"));
    QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
    // The probe executable sits beside the test binary. The copy goes into a folder whose name has
    // a space and Chinese characters.
    QVERIFY(QFile::copy(QCoreApplication::applicationDirPath() + "/ProgramPathProbe", copy));
    QVERIFY(QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QProcess probe;
    probe.start(copy);
    QVERIFY(probe.waitForStarted(10000));
    // The file is removed while the probe waits on standard input, so the kernel already sees the
    // executable as deleted.
    QVERIFY(QFile::remove(copy));
    // The newline releases the probe's read, and closing the channel ensures it sees input end.
    probe.write("\n");
    probe.closeWriteChannel();
    QVERIFY(probe.waitForFinished(10000));
    // The probe must print the path it was started from, with no deletion suffix.
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()), copy + "\n");
}

QTEST_GUILESS_MAIN(TestProgramPaths)
#include "TestProgramPaths.moc"
