// The recorder with web access on, attacked while it records: requests
// without a session on every route, guessed passwords, paths that try to
// reach files, oversized requests, 200 idle connections and a client that
// sends a byte at a time. The server must withstand each as it does beside a
// fake recorder, and every camera's recording must keep its frame rate over
// the whole attack (the server's threads never hold up the cameras').
#include "FakeWebBackend.h"
#include "LoopbackPort.h"
#include "RawHttp.h"
#include "RecordingChecks.h"
#include "TempDir.h"
#include "WebAttacks.h"
#include "WebOnLoopback.h"

#include "app/ProgramPaths.h"
#include "app/Settings.h"
#include "index/IndexTypes.h"
#include "service/RecorderService.h"
#include "web/WebSite.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

const std::string kPassword = "correct horse";
constexpr int kCameras = 4;

std::string SessionHeader(const RawResponse& login)
{
    const std::string setCookie = login.Header("set-cookie");
    return "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";
}

// The largest id of a JSON list of marks (/api/snapshots); 0 when it is empty.
int64_t NewestId(const RawResponse& response)
{
    int64_t newest = 0;
    for (const QJsonValue& mark : QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).array())
        newest = std::max<int64_t>(newest, mark.toObject()["id"].toInteger());
    return newest;
}

} // namespace

class TestRecorderServiceWeb : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void attacksNeitherGetInNorSlowRecording();
};

void TestRecorderServiceWeb::initTestCase()
{
    setenv("TORVANE_NO_V4L2", "1", 1);
}

void TestRecorderServiceWeb::attacksNeitherGetInNorSlowRecording()
{
    TempDir dir;
    g_programDir = dir.path();
    g_configPath = dir.file("config.ini");
    const std::string folder = dir.path() + "rec/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    const int port = FreeLoopbackPort();
    const Settings settings;
    settings.Set(Settings::kSavePath, folder);
    EnableWebOnLoopback(port, kPassword);
    // 标准 quality: 25 pictures a second recorded from cameras giving 30.
    std::string sources = "pattern";
    for (int n = 1; n < kCameras; ++n)
        sources += ";pattern";
    setenv("TORVANE_SOURCES", sources.c_str(), 1);

    RecorderService::Options options;
    options.index.dbPath = dir.file("video.db");
    RecorderService service(options);
    QSignalSpy started(&service, &RecorderService::fileStarted);
    service.Start();
    QVERIFY(service.IsWebAccessRunning());
    QVERIFY(service.StartRecordingAll());
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), kCameras, 10000);
    QTest::qWait(1500);

    // A snapshot taken through the web, for the paths that name one.
    const RawResponse login =
        Exchange(port, RequestText("POST", "/login", {}, "password=correct+horse"), 10000, "127.0.0.2");
    QCOMPARE(login.status, 303);
    const std::string session = SessionHeader(login);
    const std::string csrf =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(Exchange(port, RequestText("GET", "/api/session", session)).body))
            .object()["csrf"]
            .toString()
            .toStdString();
    QCOMPARE(Exchange(port, RequestText("POST", "/api/snapshot", session + "X-CSRF-Token: " + csrf + "\r\n"))
                 .status,
             202);
    int64_t snapshotId = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (snapshotId = NewestId(Exchange(port, RequestText("GET", "/api/snapshots", session)))) > 0, 10000);

    // The same routes table as the service's server has.
    FakeWebBackend tableOnly;
    const WebSite site(tableOnly, WebSite::Options{});

    // The attacks come from a thread of their own while this one goes on
    // dispatching the recorder's events, as the program's main thread does.
    struct Outcome
    {
        std::vector<std::string> openRoutes;
        int guarded = 0;
        std::string notLimited;
        std::vector<std::string> reachedFiles;
        std::string oversizedAccepted;
        CrowdResult crowd;
    } outcome;
    std::atomic<bool> done{false};
    const int64_t fromMs = NowUnixMs();
    std::thread attacker([&] {
        outcome.openRoutes = RoutesOpenWithoutSession(port, site.Routes(), outcome.guarded);
        outcome.notLimited = WrongPasswordsNotLimited(port, kPassword, "127.0.0.3");
        for (const PathAttack& attack : PathAttacks()) {
            // Ids of one kind as another's need ids far apart, as only a
            // prepared index has them (the server's own test does this).
            if (attack.otherKindsId)
                continue;
            const RawResponse response =
                Exchange(port, RequestText("GET", PathAttackTarget(attack, snapshotId, 0), session));
            const bool leaked = response.body.find("root:") != std::string::npos ||
                                response.body.find("SQLite format") != std::string::npos;
            const bool picture = response.body.rfind("\xFF\xD8", 0) == 0;
            if (response.status != attack.status || leaked || (attack.status == 200) != picture)
                outcome.reachedFiles.push_back(std::string(attack.name) + ": " +
                                               std::to_string(response.status));
        }
        outcome.oversizedAccepted = OversizedRequestsAccepted(port);
        // A byte every half second: dropped at the server's request deadline.
        outcome.crowd = IdleAndSlowClients(port, 200, 500);
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
    attacker.join();
    const int64_t toMs = NowUnixMs();
    QTest::qWait(1500); // the pictures of the attack's last moment are written
    service.Shutdown();

    QVERIFY2(outcome.openRoutes.empty(),
             outcome.openRoutes.empty() ? "" : outcome.openRoutes.front().c_str());
    QVERIFY(outcome.guarded >= 15);
    QVERIFY2(outcome.notLimited.empty(), outcome.notLimited.c_str());
    QVERIFY2(outcome.reachedFiles.empty(),
             outcome.reachedFiles.empty() ? "" : outcome.reachedFiles.front().c_str());
    QVERIFY2(outcome.oversizedAccepted.empty(), outcome.oversizedAccepted.c_str());
    QCOMPARE(outcome.crowd.idleConnected, 200);
    QCOMPARE(outcome.crowd.normalStatus, 200);
    QVERIFY2(outcome.crowd.normalMs < 1000, std::to_string(outcome.crowd.normalMs).c_str());
    QVERIFY(outcome.crowd.slowDropped);

    // Every camera recorded at least 24 distinct pictures a second of its 25
    // over the attack.
    QVERIFY2(toMs - fromMs >= 5000, std::to_string(toMs - fromMs).c_str());
    const QDir recorded(QString::fromStdString(folder));
    for (int n = 1; n <= kCameras; ++n) {
        std::vector<int64_t> stamps;
        for (const QString& file : recorded.entryList({QString("*#%1.avi").arg(n)}, QDir::Files)) {
            const std::vector<int64_t> more = StampTimes(recorded.filePath(file).toStdString());
            stamps.insert(stamps.end(), more.begin(), more.end());
        }
        const double fps = DistinctFps(stamps, fromMs, toMs);
        QVERIFY2(fps >= 24.0, qPrintable(QString("camera %1: %2 pictures/s over %3 s")
                                             .arg(n)
                                             .arg(fps, 0, 'f', 1)
                                             .arg((toMs - fromMs) / 1000.0, 0, 'f', 1)));
    }
}

QTEST_GUILESS_MAIN(TestRecorderServiceWeb)
#include "TestRecorderServiceWeb.moc"
