// The real executable recording grainy cameras onto filesystems far too small
// for them: a full disk loses nothing that is finished, the recycler frees
// space oldest first, and recording never stops for long.
#include "ProgramFolder.h"
#include "RunLogReader.h"
#include "ScratchFilesystem.h"
#include "VideoProbe.h"
#include "app/IniFile.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <fstream>
#include <map>
#include <set>

namespace {

// Each grainy camera writes about 0.6 MB a second.
const QString kGrainyCamera = QStringLiteral("pattern@25,noise=60");

std::string Describe(const RunLogEntry& e)
{
    return "camera " + std::to_string(e.camera) + " " + e.path;
}

} // namespace

class TestE2eDiskFull : public QObject
{
    Q_OBJECT

  private slots:
    void fullFixedDiskLosesNothingAndRecordingGoesOn();
    void fullTmpfsKeepsEveryFileAndRecordingResumes();
};

// Three grainy cameras, one-minute segments, 100 MiB of ext4: the disk is full
// within a minute and filled about four times over. A fixed drive below the
// 0.3 GiB rule, so finished segments are recycled as soon as they are oldest.
void TestE2eDiskFull::fullFixedDiskLosesNothingAndRecordingGoesOn()
{
    std::string why;
    const auto disk = ScratchFilesystem::Mount(ScratchFilesystem::Kind::Ext4Loop, 100, why);
    if (!disk)
        QSKIP(why.c_str());
    ProgramFolder program;
    const std::string folder = disk->Path() + "rec/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    IniSetString(program.File("config.ini"), "main", "savepath", folder);
    IniSetInt(program.File("config.ini"), "main", "segment", 1);
    const QString log = QString::fromStdString(program.File("torvane.log"));

    QProcess torvane;
    program.Start(torvane, kGrainyCamera + ";" + kGrainyCamera + ";" + kGrainyCamera,
                  ProgramFolder::V4l2Devices::Hidden, {}, log);
    QVERIFY(torvane.waitForStarted());
    QTest::qWait(250 * 1000);
    QCOMPARE(::kill(pid_t(torvane.processId()), SIGTERM), 0);
    QVERIFY(torvane.waitForFinished(60000));
    QCOMPARE(torvane.exitCode(), 0);

    const std::vector<RunLogEntry> entries = ReadRunLog(log);
    std::map<int, std::vector<RunLogEntry>> filesOf;    // finished files per camera, in order
    std::map<std::string, RunLogEntry> finished;        // not (yet) recycled
    std::set<std::string> started;
    int fullDisk = 0, cut = 0, recycled = 0;
    for (const RunLogEntry& e : entries) {
        switch (e.kind) {
        case RunLogEntry::Kind::FileStarted:
            started.insert(e.path);
            break;
        case RunLogEntry::Kind::FileCut:
            ++cut;
            [[fallthrough]];
        case RunLogEntry::Kind::FileFinished:
            filesOf[e.camera].push_back(e);
            finished[e.path] = e;
            break;
        case RunLogEntry::Kind::NoSpace:
            ++fullDisk;
            break;
        case RunLogEntry::Kind::Recycled: {
            ++recycled;
            // Never a file being written: it was finished before it went.
            const auto it = finished.find(e.path);
            QVERIFY2(it != finished.end(), ("recycled while being written: " + Describe(e)).c_str());
            // Oldest first across all cameras: no finished file older than this
            // one was left (a file finished a moment ago may not have reached
            // the index yet).
            for (const auto& [path, other] : finished)
                QVERIFY2(other.startMs >= it->second.startMs || e.atMs - other.atMs < 300,
                         ("recycled " + Describe(e) + " before the older " + path).c_str());
            finished.erase(it);
            break;
        }
        default:
            break;
        }
    }
    // The run met what it was made for.
    QVERIFY2(fullDisk > 0 && cut > 0, qPrintable(QString("full disk %1, cut files %2").arg(fullDisk).arg(cut)));
    QVERIFY2(recycled >= 9, qPrintable(QString("%1 recycled").arg(recycled)));
    qInfo("%d files finished, %d cut by the full disk, %d recycled", int(started.size()), cut, recycled);

    // Recording never stopped for more than 2 s: from the end of each file to
    // the first frame of the next.
    int64_t longestStopMs = 0;
    for (auto& [camera, files] : filesOf) {
        QVERIFY2(files.size() >= 4, qPrintable(QString("camera %1: %2 files").arg(camera).arg(files.size())));
        std::sort(files.begin(), files.end(), [](const RunLogEntry& a, const RunLogEntry& b) { return a.startMs < b.startMs; });
        for (size_t i = 1; i < files.size(); ++i) {
            const int64_t stopMs = files[i].startMs - files[i - 1].endMs;
            longestStopMs = std::max(longestStopMs, stopMs);
            QVERIFY2(stopMs <= 2000, qPrintable(QString("camera %1 stopped %2 ms before %3")
                                                    .arg(camera)
                                                    .arg(stopMs)
                                                    .arg(QString::fromStdString(files[i].path))));
        }
    }
    qInfo("longest stop between two files of a camera: %lld ms", qlonglong(longestStopMs));

    // What is left plays, and the log told the truth about it.
    for (const auto& [path, entry] : finished) {
        const VideoInfo info = ProbeVideo(path);
        QVERIFY2(info.ok, path.c_str());
        QVERIFY2(std::abs(int64_t(FrameTimes(path).size()) - entry.frames) <= 1, path.c_str());
    }
}

// A tmpfs does not count for the free-space rule: nothing is ever deleted
// there. A full one stops the camera's file; once space comes back, recording
// resumes by itself.
void TestE2eDiskFull::fullTmpfsKeepsEveryFileAndRecordingResumes()
{
    std::string why;
    const auto disk = ScratchFilesystem::Mount(ScratchFilesystem::Kind::Tmpfs, 24, why);
    if (!disk)
        QSKIP(why.c_str());
    // Leave about 6 MiB: ten seconds of a grainy camera.
    const std::string filler = disk->Path() + "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        out << std::string(18 << 20, 'x');
    }
    ProgramFolder program;
    const std::string folder = disk->Path() + "rec/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    IniSetString(program.File("config.ini"), "main", "savepath", folder);
    const QString log = QString::fromStdString(program.File("torvane.log"));
    QProcess torvane;
    program.Start(torvane, kGrainyCamera, ProgramFolder::V4l2Devices::Hidden, {}, log);
    QVERIFY(torvane.waitForStarted());

    auto count = [&](RunLogEntry::Kind kind) {
        int n = 0;
        for (const RunLogEntry& e : ReadRunLog(log))
            n += e.kind == kind ? 1 : 0;
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(count(RunLogEntry::Kind::NoSpace) > 0, 40000);
    QTRY_VERIFY_WITH_TIMEOUT(count(RunLogEntry::Kind::FileCut) == 1, 5000);
    const QStringList kept = FilesIn(folder, "*.avi");
    QVERIFY2(kept.size() == 1, qPrintable(kept.join(' ')));
    const qint64 keptBytes = QFileInfo(kept[0]).size();
    QTest::qWait(6000); // retrying all the while
    QCOMPARE(count(RunLogEntry::Kind::Recycled), 0);
    QCOMPARE(FilesIn(folder, "*.avi"), kept);
    QCOMPARE(QFileInfo(kept[0]).size(), keptBytes);

    // Space comes back: recording resumes in a new file within a few seconds.
    QVERIFY(QFile::remove(QString::fromStdString(filler)));
    QTRY_VERIFY_WITH_TIMEOUT(count(RunLogEntry::Kind::WritingAgain) == 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(FilesIn(folder, "*.avi").size(), qsizetype(2), 5000);
    QTest::qWait(2000);
    QCOMPARE(::kill(pid_t(torvane.processId()), SIGTERM), 0);
    QVERIFY(torvane.waitForFinished(30000));
    QCOMPARE(torvane.exitCode(), 0);
    for (const QString& file : FilesIn(folder, "*.avi"))
        QVERIFY2(!FrameTimes(file.toStdString()).empty(), qPrintable(file)); // the cut one plays too
}

QTEST_GUILESS_MAIN(TestE2eDiskFull)
#include "TestE2eDiskFull.moc"
