/*
 * Tests the INI store. Each case writes exact bytes into a fresh TempDir file, then checks what
 * IniGetString and IniGetInt read: section and key names in any case, trimmed blanks, the first
 * match winning, and defaults for anything absent. It also checks that IniSetString and IniSetInt
 * rewrite only the target line, keeping every other byte and the file's line ends, and that a
 * first write creates the file, the section and the key. Further cases cut reads at
 * kIniMaxValueBytes on UTF-8 boundaries, refuse read-only and non-regular targets without touching
 * them, and leave no temporary file behind.
 */
#include "FileText.h"
#include "TempDir.h"
#include "app/IniFile.h"
#include "app/ProgramPaths.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

class TestIniFile : public QObject
{
    Q_OBJECT

private slots:
    void readsAwkwardFiles_data();
    void readsAwkwardFiles();
    void parsesIntegersLikeTheProfileReader_data();
    void parsesIntegersLikeTheProfileReader();
    void writeKeepsEveryOtherLine_data();
    void writeKeepsEveryOtherLine();
    void firstWriteCreatesFileSectionAndKey();
    void longValueIsCutOnRead();
    void readOnlyFolderFailsWithoutDamage();
    void readOnlyFileIsNotReplaced();
    void writeLeavesNoTemporaryFiles();
    void notARegularFileIsNeitherReadNorReplaced_data();
    void notARegularFileIsNeitherReadNorReplaced();
};

void TestIniFile::readsAwkwardFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QByteArray("[main]\nsavepath=/tmp/x/\n") << "main" << "savepath" << "/tmp/x/";
    QTest::newRow("mixed case section and key")
        << QByteArray("[MaIn]\nSAVEPATH=/a/\n") << "main" << "savepath" << "/a/";
    QTest::newRow("blanks around everything")
        << QByteArray("  [ main ]  \n \t row \t=\t 3 \t\n") << "main" << "row" << "3";
    QTest::newRow("crlf line ends") << QByteArray("[main]\r\nrow=4\r\ncol=5\r\n") << "main" << "col" << "5";
    // Keys above the first header belong to no section, so looking them up in [main] finds
    // nothing.
    QTest::newRow("key before any section is not in a section")
        << QByteArray("row=9\n[main]\ncol=1\n") << "main" << "row" << "<default>";
    QTest::newRow("key in another section") << QByteArray("[window]\nrow=9\n") << "main" << "row" << "<default>";
    QTest::newRow("first of duplicate keys") << QByteArray("[main]\nrow=1\nrow=2\n") << "main" << "row" << "1";
    // Only the first [main] is searched, so col=7 in the repeated section is not found.
    QTest::newRow("first of duplicate sections")
        << QByteArray("[main]\nrow=1\n[other]\n[main]\nrow=2\ncol=7\n") << "main" << "col" << "<default>";
    QTest::newRow("value with equals sign") << QByteArray("[main]\nk=a=b\n") << "main" << "k" << "a=b";
    // An empty value is returned as "", not replaced by the default.
    QTest::newRow("empty value") << QByteArray("[main]\nk=\n") << "main" << "k" << "";
    QTest::newRow("no final newline") << QByteArray("[main]\nk=v") << "main" << "k" << "v";
    QTest::newRow("utf-8 value") << QByteArray("[main]\nsavepath=/视频/监控录像/\n") << "main" << "savepath"
                                 << QString::fromUtf8("/视频/监控录像/");
    // The explicit length keeps the embedded NUL bytes that a plain C-string constructor would
    // stop at.
    QTest::newRow("binary garbage around the key")
        << QByteArray("\x01\xff\xfe[\x00\x00\n[main]\n\x80\x81=\x82\nrow=6\n\xff", 24) << "main" << "row" << "6";
    // An empty file reads like a missing key.
    QTest::newRow("empty file") << QByteArray() << "main" << "row" << "<default>";
}

void TestIniFile::readsAwkwardFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    TempDir dir;
    const std::string path = dir.file("config.ini");
    // toStdString copies the QByteArray's full size, so NUL bytes reach the file.
    WriteFileText(path, contents.toStdString());

    // "<default>" can be told apart from an empty value, so it shows when nothing was found.
    const std::string value = IniGetString(path, section.toStdString(), key.toStdString(), "<default>");
    QCOMPARE(QString::fromStdString(value), expected);
}

void TestIniFile::parsesIntegersLikeTheProfileReader_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("plain") << "42" << 42;
    QTest::newRow("negative") << "-7" << -7;
    // Leading digits are parsed and the rest ignored: "12abc" gives 12, and text with no digits
    // gives 0, not the default.
    QTest::newRow("trailing text") << "12abc" << 12;
    QTest::newRow("text only") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("leading blanks") << "  5" << 5;
    QTest::newRow("topmost five") << "5" << 5;
}

void TestIniFile::parsesIntegersLikeTheProfileReader()
{
    QFETCH(QString, text);
    QFETCH(int, expected);

    TempDir dir;
    const std::string path = dir.file("config.ini");
    WriteFileText(path, "[main]\nvalue=" + text.toStdString() + "\n");
    QCOMPARE(IniGetInt(path, "main", "value", -99), expected);
    // Only an absent key yields the caller's default.
    QCOMPARE(IniGetInt(path, "main", "absent", -99), -99);
}

void TestIniFile::writeKeepsEveryOtherLine_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // The matched line is rewritten as KEY=value with the caller's spelling and no blanks. The
    // header's case and the comment lines stay.
    QTest::newRow("replace in place, keep comments and case")
        << QByteArray("; settings\n[Main]\n Row = 1 \n; note\ncol=2\n") << "main" << "ROW" << "3"
        << QByteArray("; settings\n[Main]\nROW=3\n; note\ncol=2\n");
    // A new key goes after the section's last line of content, ahead of the blank line that
    // precedes the next header.
    QTest::newRow("append to section before the next one")
        << QByteArray("[main]\nrow=1\n\n[window]\nleft=0\n") << "main" << "col" << "4"
        << QByteArray("[main]\nrow=1\ncol=4\n\n[window]\nleft=0\n");
    // A new section is appended at the end, using the CRLF endings the file already has.
    QTest::newRow("new section at the end, crlf kept")
        << QByteArray("[main]\r\nrow=1\r\n") << "window" << "top" << "10"
        << QByteArray("[main]\r\nrow=1\r\n[window]\r\ntop=10\r\n");
    // A newline is added to an unterminated last line before the new key.
    QTest::newRow("last line without newline")
        << QByteArray("[main]\nrow=1") << "main" << "col" << "2" << QByteArray("[main]\nrow=1\ncol=2\n");
    QTest::newRow("garbage lines kept byte for byte")
        << QByteArray("\xff\xfe junk\n[main]\nrow=1\n\x01\x02\n", 24) << "main" << "row" << "2"
        << QByteArray("\xff\xfe junk\n[main]\nrow=2\n\x01\x02\n", 24);
    // row=9 sits outside any section, so it stays and [main] gets its own row.
    QTest::newRow("key before any section is left alone")
        << QByteArray("row=9\n[main]\n") << "main" << "row" << "1" << QByteArray("row=9\n[main]\nrow=1\n");
}

void TestIniFile::writeKeepsEveryOtherLine()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);

    TempDir dir;
    const std::string path = dir.file("config.ini");
    WriteFileText(path, before.toStdString());
    QVERIFY(IniSetString(path, section.toStdString(), key.toStdString(), value.toStdString()));
    // The comparison is byte for byte against the expected file, and the value is then read back
    // through the store.
    QCOMPARE(QByteArray::fromStdString(ReadFileText(path)), after);
    QCOMPARE(QString::fromStdString(IniGetString(path, section.toStdString(), key.toStdString())), value);
}

void TestIniFile::firstWriteCreatesFileSectionAndKey()
{
    TempDir dir;
    const std::string path = dir.file("config.ini");
    // A missing file reads as the default, and the first write creates it.
    QCOMPARE(IniGetInt(path, "main", "topmost", 0), 0);
    QVERIFY(IniSetInt(path, "main", "topmost", 1));
    QVERIFY(IniSetInt(path, "window", "left", -20));
    QVERIFY(IniSetInt(path, "main", "row", 2));
    // row joins the existing [main] ahead of [window]. New files use \n.
    QCOMPARE(QByteArray::fromStdString(ReadFileText(path)),
             QByteArray("[main]\ntopmost=1\nrow=2\n[window]\nleft=-20\n"));
    // The case of section and key is ignored on read.
    QCOMPARE(IniGetInt(path, "WINDOW", "Left", 0), -20);
}

void TestIniFile::longValueIsCutOnRead()
{
    TempDir dir;
    const std::string path = dir.file("config.ini");
    // The 600 ASCII bytes exceed the cap, so the read returns exactly kIniMaxValueBytes bytes.
    const std::string ascii(600, 'a');
    QVERIFY(IniSetString(path, "main", "savepath", ascii));
    QCOMPARE(IniGetString(path, "main", "savepath").size(), kIniMaxValueBytes);
    // The whole value stays in the file; only the read is cut.
    QVERIFY(ReadFileText(path).find(ascii) != std::string::npos);

    // A cut never splits a UTF-8 character.
    std::string chinese;
    // 200 characters of three bytes each make 600 bytes.
    for (int i = 0; i < 200; ++i) {
        chinese += "录"; // 3 bytes each
    }
    QVERIFY(IniSetString(path, "main", "savepath", chinese));
    const std::string cut = IniGetString(path, "main", "savepath");
    QVERIFY(cut.size() <= kIniMaxValueBytes);
    // A length that is a multiple of 3 means the cut fell on a character boundary. The QString
    // round trip then proves the result is valid UTF-8.
    QCOMPARE(cut.size() % 3, size_t(0));
    QVERIFY(QString::fromUtf8(cut.c_str()).toUtf8().toStdString() == cut);
}

void TestIniFile::readOnlyFolderFailsWithoutDamage()
{
    // Permission bits do not stop root, so the case cannot fail for root.
    if (geteuid() == 0) {
        QSKIP("root writes into read-only folders");
    }
    TempDir dir;
    const std::string path = dir.file("config.ini");
    WriteFileText(path, "[main]\nrow=1\n");
    // With the folder at 0555, no file can be created beside config.ini, and the write must report
    // failure.
    chmod(dir.path().c_str(), 0555);
    QVERIFY(!IniSetInt(path, "main", "row", 2));
    // Write permission is restored so the folder's contents can be removed afterwards.
    chmod(dir.path().c_str(), 0755);
    QCOMPARE(ReadFileText(path), std::string("[main]\nrow=1\n"));
}

void TestIniFile::readOnlyFileIsNotReplaced()
{
    TempDir dir;
    const std::string path = dir.file("config.ini");
    WriteFileText(path, "[main]\nrow=1\n");
    chmod(path.c_str(), 0444);
    // Some accounts may write despite mode 0444; the case then proves nothing.
    if (access(path.c_str(), W_OK) == 0) {
        QSKIP("this user may write read-only files");
    }
    // The folder stays writable, so replacing the file whole would succeed. The store must refuse
    // instead and keep row=1.
    QVERIFY(!IniSetInt(path, "main", "row", 2));
    QCOMPARE(IniGetInt(path, "main", "row", 0), 1);
}

void TestIniFile::writeLeavesNoTemporaryFiles()
{
    TempDir dir;
    const std::string path = dir.file("config.ini");
    // Twenty writes in a row, after which config.ini must be the only file and must hold the last
    // value.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(IniSetInt(path, "main", "row", i));
    }
    const QStringList entries = QDir(QString::fromStdString(dir.path())).entryList(QDir::Files);
    QCOMPARE(entries, QStringList{"config.ini"});
    QCOMPARE(IniGetInt(path, "main", "row", -1), 19);
}

void TestIniFile::notARegularFileIsNeitherReadNorReplaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("link to a FIFO") << "link";
    QTest::newRow("directory") << "directory";
    QTest::newRow("socket") << "socket";
}

void TestIniFile::notARegularFileIsNeitherReadNorReplaced()
{
    QFETCH(QString, kind);
    TempDir dir;
    const std::string path = dir.file("config.ini");
    // For "link", config.ini is a relative symlink to a FIFO named pipe. Otherwise the unblocking
    // loop opens config.ini itself, which fails harmlessly for a directory or socket.
    const std::string fifo = kind == "link" ? dir.file("pipe") : path;
    int socketFd = -1;
    if (kind == "fifo" || kind == "link") {
        QCOMPARE(mkfifo(fifo.c_str(), 0644), 0);
        if (kind == "link") {
            QCOMPARE(symlink("pipe", path.c_str()), 0);
        }
    } else if (kind == "directory") {
        QCOMPARE(mkdir(path.c_str(), 0755), 0);
    } else {
        socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // address is zeroed, and size minus 1 leaves the terminator in place.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        QCOMPARE(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    }
    struct stat before {};
    // stat follows the link, so in the link case it records the FIFO's identity.
    QCOMPARE(stat(path.c_str(), &before), 0);

    struct Outcome
    {
        int number;
        std::string text;
        bool written;
        bool usable;
    };
    // All four calls run on their own thread, so the test thread can notice a block and break it.
    auto outcome = std::async(std::launch::async, [path] {
        return Outcome{IniGetInt(path, "main", "row", -5), IniGetString(path, "main", "savepath", "<default>"),
                       IniSetInt(path, "main", "row", 2), IniFileUsable(path)};
    });
    // A regression blocks in open() or read() on the FIFO: a writer coming and
    // going releases it, so the test fails instead of hanging.
    bool blocked = false;
    // The first wait allows 5 seconds. After that the loop polls without waiting, with 50 ms
    // pauses.
    while (outcome.wait_for(std::chrono::seconds(blocked ? 0 : 5)) != std::future_status::ready) {
        blocked = true;
        // O_NONBLOCK stops this open from waiting for a reader itself; it fails while no reader is
        // waiting.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const Outcome result = outcome.get();
    // The bound socket's file stays in the folder and is counted among its entries below.
    if (socketFd >= 0) {
        close(socketFd);
    }
    // Any block at all fails the case, even though it was released and the calls finished.
    QVERIFY2(!blocked, "the settings store waited on a file that is not a regular file");
    QCOMPARE(result.number, -5);
    QCOMPARE(result.text, std::string("<default>"));
    QVERIFY(!result.written);
    QVERIFY(!result.usable);
    // The store keeps a non-empty record of the unusable file it met.
    QVERIFY(!IniUnusableFile().empty());

    // Left exactly as it was, with no temporary file beside it.
    struct stat after {};
    QCOMPARE(stat(path.c_str(), &after), 0);
    // The same inode and mode show the node was neither replaced nor changed.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    // QDir::System is needed to list FIFOs and sockets at all.
    const QStringList entries =
        QDir(QString::fromStdString(dir.path())).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    // The link case holds the link and the FIFO; every other case holds just the one node.
    QCOMPARE(entries.size(), kind == "link" ? 2 : 1);
    if (kind == "directory") {
        // The directory stays empty: nothing was created inside it.
        QVERIFY(QDir(QString::fromStdString(path)).isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "TestIniFile.moc"
