/*
 * Tests the command-line parser. Table rows turn argument lists into std::string vectors for
 * ParseCommandLine and check its task, delete and web-password results. A second table checks that
 * HeadlessPlatform answers "offscreen" only for a task start that has no display and no named
 * platform. One case checks that arguments stored with SetProcessArguments can be read again and
 * again through IsTaskStart and ProcessArguments.
 */
#include "app/CommandLine.h"

#include <QtTest>

class TestCommandLine : public QObject
{
    Q_OBJECT

  private slots:
    void parses_data();
    void parses();
    void processArgumentsDecideTaskStart();
    void headlessTaskStartPicksOffscreen_data();
    void headlessTaskStartPicksOffscreen();
    void webPasswordKeyword_data();
    void webPasswordKeyword();
};

void TestCommandLine::parses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("task");
    QTest::addColumn<bool>("deleteFile");
    QTest::addColumn<QString>("deletePath");

    // Element 0 is the program itself. Keywords are looked for only in element 1.
    QTest::newRow("no arguments") << QStringList{"Torvane"} << false << false << "";
    // An empty vector has no program element, yet it must parse to all flags off.
    QTest::newRow("empty vector") << QStringList{} << false << false << "";
    QTest::newRow("task") << QStringList{"Torvane", "task"} << true << false << "";
    // Keywords match regardless of letter case.
    QTest::newRow("TASK upper case") << QStringList{"Torvane", "TASK"} << true << false << "";
    QTest::newRow("task with extra arguments")
        << QStringList{"Torvane", "Task", "x", "y"} << true << false << "";
    // A keyword later than element 1 is ignored.
    QTest::newRow("task not first") << QStringList{"Torvane", "x", "task"} << false << false << "";
    // The whole argument must equal the keyword; a longer word does not match.
    QTest::newRow("task as prefix") << QStringList{"Torvane", "tasks"} << false << false << "";
    QTest::newRow("delete with path")
        << QStringList{"Torvane", "delete", "/tmp/a b.avi"} << false << true << "/tmp/a b.avi";
    QTest::newRow("DELETE upper case") << QStringList{"Torvane", "DELETE", "/x"} << false << true << "/x";
    QTest::newRow("Delete mixed case") << QStringList{"Torvane", "Delete", "/x"} << false << true << "/x";
    // Only the argument right after "delete" becomes the path.
    QTest::newRow("delete extra arguments ignored")
        << QStringList{"Torvane", "delete", "/x", "/y"} << false << true << "/x";
    // "delete" with no path leaves deleteFile false, so nothing is deleted.
    QTest::newRow("delete without path") << QStringList{"Torvane", "delete"} << false << false << "";
    QTest::newRow("delete path with Chinese")
        << QStringList{"Torvane", "delete", "/录像/1#1.avi"} << false << true << "/录像/1#1.avi";
    QTest::newRow("unknown keyword") << QStringList{"Torvane", "remove", "/x"} << false << false << "";
    // Element 0 is skipped whatever it says, so "task" in element 1 still counts.
    QTest::newRow("keyword in program position")
        << QStringList{"delete", "task", "/x"} << true << false << "";
}

void TestCommandLine::parses()
{
    QFETCH(QStringList, args);
    QFETCH(bool, task);
    QFETCH(bool, deleteFile);
    QFETCH(QString, deletePath);

    // toStdString gives UTF-8, which is how the Chinese path passes through unchanged.
    std::vector<std::string> argv;
    for (const QString& arg : args) {
        argv.push_back(arg.toStdString());
    }
    const CommandLine parsed = ParseCommandLine(argv);
    QCOMPARE(parsed.task, task);
    QCOMPARE(parsed.deleteFile, deleteFile);
    QCOMPARE(QString::fromStdString(parsed.deletePath), deletePath);
}

void TestCommandLine::processArgumentsDecideTaskStart()
{
    // The device dialog asks every time it opens, so the arguments must stay put.
    SetProcessArguments({"Torvane", "tAsK"});
    // It is called twice to show that asking does not consume the stored arguments.
    QVERIFY(IsTaskStart());
    QVERIFY(IsTaskStart());
    SetProcessArguments({"Torvane", "delete", "/x"});
    QVERIFY(!IsTaskStart());
    // ProcessArguments returns the stored list, which parses like any other.
    QCOMPARE(ParseCommandLine(ProcessArguments()).deletePath, std::string("/x"));
}

void TestCommandLine::headlessTaskStartPicksOffscreen_data()
{
    // Environment values: "-" for unset.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("qpaPlatform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("platform");

    const QStringList task{"Torvane", "task"};
    // Unset and empty display variables both count as no display.
    QTest::newRow("task, no display") << task << "-" << "-" << "-" << "offscreen";
    QTest::newRow("TASK, displays empty") << QStringList{"Torvane", "TASK"} << "-" << "" << "" << "offscreen";
    // An empty platform variable counts as no platform named.
    QTest::newRow("task, empty platform variable") << task << "" << "-" << "-" << "offscreen";
    // An empty answer means the platform is left as it is. Any display, X or Wayland, gives that
    // answer.
    QTest::newRow("task, X display") << task << "-" << ":0" << "-" << "";
    QTest::newRow("task, Wayland display") << task << "-" << "-" << "wayland-0" << "";
    // A platform already named in the environment is respected.
    QTest::newRow("task, platform named") << task << "minimal" << "-" << "-" << "";
    // Without the task keyword, even a machine with no display is left alone.
    QTest::newRow("ordinary start, no display") << QStringList{"Torvane"} << "-" << "-" << "-" << "";
    QTest::newRow("delete, no display") << QStringList{"Torvane", "delete", "/x"} << "-" << "-" << "-" << "";
}

void TestCommandLine::headlessTaskStartPicksOffscreen()
{
    QFETCH(QStringList, args);
    QFETCH(QString, qpaPlatform);
    QFETCH(QString, display);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, platform);

    std::vector<std::string> argv;
    for (const QString& arg : args)
        argv.push_back(arg.toStdString());
    const QByteArray values[] = {qpaPlatform.toUtf8(), display.toUtf8(), waylandDisplay.toUtf8()};
    // "-" becomes nullptr, so HeadlessPlatform can tell an unset variable from one set to "". The
    // pointers point into values, which outlives the call.
    const auto value = [](const QByteArray& v) { return v == "-" ? nullptr : v.constData(); };
    QCOMPARE(QString::fromStdString(HeadlessPlatform(ParseCommandLine(argv), value(values[0]), value(values[1]),
                                                     value(values[2]))),
             platform);
}

void TestCommandLine::webPasswordKeyword_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("webPassword");
    QTest::newRow("keyword") << QStringList{"Torvane", "web-password"} << true;
    QTest::newRow("upper case") << QStringList{"Torvane", "WEB-PASSWORD"} << true;
    QTest::newRow("extra arguments ignored") << QStringList{"Torvane", "web-password", "x"} << true;
    QTest::newRow("not first") << QStringList{"Torvane", "task", "web-password"} << false;
    QTest::newRow("without the dash") << QStringList{"Torvane", "webpassword"} << false;
}

void TestCommandLine::webPasswordKeyword()
{
    QFETCH(QStringList, args);
    QFETCH(bool, webPassword);
    std::vector<std::string> arguments;
    for (const QString& arg : args)
        arguments.push_back(arg.toStdString());
    const CommandLine parsed = ParseCommandLine(arguments);
    QCOMPARE(parsed.webPassword, webPassword);
    // The keywords exclude one another: when web-password is parsed, task must be false.
    QVERIFY(!parsed.task || !webPassword);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "TestCommandLine.moc"
