// The web server on loopback with a fake recorder: who gets in, what a
// request may name, and what hostile or broken clients can do to it.
#include "FakeWebBackend.h"
#include "LoopbackPort.h"
#include "Mp4Files.h"
#include "RawHttp.h"
#include "StampedCamera.h"
#include "TempDir.h"
#include "VideoProbe.h"
#include "WebAttacks.h"

#include "index/CVideoDb.h"
#include "web/WebPassword.h"
#include "web/WebServer.h"
#include "web/WebSite.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>

namespace {

// The one password every log-in here sends; the form body "password=correct+horse" is this text
// form-encoded, with the space as '+'.
const std::string kPassword = "correct horse";

// Wall-clock milliseconds since the epoch. The event and snapshot times in the index and the
// site's nowMs clock are both built on this, so "five seconds ago" in the index matches the
// server's idea of now.
int64_t RealMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The session cookie's value from a Set-Cookie header.
std::string CookieValue(const RawResponse& response)
{
    // A header without the cookie's name gives an empty string. A cookie with no attributes after
    // it still works, because find(';') then gives npos and substr clamps to the rest of the
    // header.
    const std::string header = response.Header("set-cookie");
    const std::string prefix = std::string(WebSite::kSessionCookie) + "=";
    const size_t at = header.find(prefix);
    if (at == std::string::npos)
        return {};
    const size_t start = at + prefix.size();
    return header.substr(start, header.find(';', start) - start);
}

// Width and height from a JPEG's start-of-frame marker; 0 x 0 when there is none.
QSize JpegSize(const std::string& jpeg)
{
    // Starts at 2 to skip the two-byte start marker. Each segment is 0xFF, a marker byte and a
    // big-endian length that counts itself, so a segment at 2 with length 16 puts the next one at
    // 20. The i + 9 bound keeps bytes up to i + 8 in range.
    for (size_t i = 2; i + 9 < jpeg.size();) {
        // Anything other than a marker here, such as compressed data reached before a frame
        // header, ends the search with 0 x 0.
        if (uint8_t(jpeg[i]) != 0xFF)
            return {};
        const uint8_t marker = uint8_t(jpeg[i + 1]);
        const size_t length = (uint8_t(jpeg[i + 2]) << 8) | uint8_t(jpeg[i + 3]);
        // Markers 0xC0 to 0xC2 are the frame headers: height sits at i+5..i+6 and width at
        // i+7..i+8, so the size is built width first.
        if (marker >= 0xC0 && marker <= 0xC2) {
            return QSize((uint8_t(jpeg[i + 7]) << 8) | uint8_t(jpeg[i + 8]),
                         (uint8_t(jpeg[i + 5]) << 8) | uint8_t(jpeg[i + 6]));
        }
        i += 2 + length;
    }
    return {};
}

// The JPEG pictures of a multipart body, in order.
std::vector<std::string> Parts(const std::string& body)
{
    std::vector<std::string> parts;
    size_t at = 0;
    // Each part is found by its Content-Length header; "Content-Length: " is 16 characters, so the
    // digits start at at + 16, and the picture starts after the header block's blank line.
    while ((at = body.find("Content-Length: ", at)) != std::string::npos) {
        const size_t length = std::stoul(body.substr(at + 16));
        const size_t start = body.find("\r\n\r\n", at) + 4;
        // The read is cut off at a byte limit, so the last part may be incomplete; it is dropped
        // rather than returned short.
        if (start + length > body.size())
            break;
        parts.push_back(body.substr(start, length));
        at = start + length;
    }
    return parts;
}

} // namespace

class TestWebServer : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyRouteRefusesWithoutSession();
    void logInGivesSessionCookie();
    void wrongPasswordsAreLimitedPerAddress();
    void changesNeedCsrfToken();
    void cameraSettingChange_data();
    void cameraSettingChange();
    void newPasswordEndsSessions();
    void requestCannotNameFiles_data();
    void requestCannotNameFiles();
    void oversizedRequestsAreRefused();
    void idleAndSlowClientsDoNotBlockOthers();
    void connectionsPerAddressAreLimited();
    void eventsComeNewestFirstByCameraAndDay();
    void liveStreamSendsChangingPicturesAtViewerSize();
    void stalledViewerCostsNoEncoding();
    void mp4RecordingsGiveMp4ClipsAndLabelledPictures();

  private:
    std::string LogIn(const std::string& source = "127.0.0.1");
    std::string Csrf(const std::string& cookie);
    void StartServer(const WebServerConfig& config);

    // Holds the index, snapshot file and probe file made once in initTestCase and shared by every
    // test.
    TempDir m_dir;
    std::string m_hash;
    // Shared with the site's passwordHash callback, so a test can change or empty the stored hash
    // while the server runs.
    std::shared_ptr<std::string> m_currentHash;
    // Added to RealMs() by the site's clock; tests raise it to move the server past time limits
    // without waiting.
    std::shared_ptr<std::atomic<int64_t>> m_clockOffset;
    std::unique_ptr<FakeWebBackend> m_backend;
    std::unique_ptr<WebSite> m_site;
    std::unique_ptr<WebServer> m_server;
    int m_port = 0;
    int64_t m_snapshotId = 0;
    int64_t m_eventId = 0;
    std::string m_snapshotBytes;
};

void TestWebServer::initTestCase()
{
    // Hashed once for the whole run; each init hands a fresh copy to the new site.
    m_hash = HashWebPassword(kPassword);
    QVERIFY(!m_hash.empty());
    // An index with one snapshot (a file of known bytes) and one event.
    CVideoDb db;
    QVERIFY(db.Open(m_dir.file("video.db")));
    QCOMPARE(db.EnsureSchema(), CVideoDb::SchemaResult::Ready);
    // The explicit count keeps every one of the 20 bytes; requestCannotNameFiles compares a served
    // snapshot against exactly these bytes.
    m_snapshotBytes = std::string("\xFF\xD8 snapshot bytes \xFF\xD9", 20);
    std::ofstream(m_dir.file("snap.jpg"), std::ios::binary) << m_snapshotBytes;
    // Never listed in the index. Tests check that no response body contains its "root:" text, so
    // it shows whether a request could reach a file by path.
    std::ofstream(m_dir.file("secret.txt")) << "root:x:0:0";
    // Ids far apart, so that one kind's id is never the other's.
    m_eventId = 2000;
    m_snapshotId = 1000;
    // Camera 1, five to four seconds ago. Its file does not exist.
    QVERIFY(db.Exec("INSERT INTO event (id, camera, start_ms, end_ms, filename) VALUES (2000, 1, " +
                    std::to_string(RealMs() - 5000) + ", " + std::to_string(RealMs() - 4000) + ", '" +
                    m_dir.file("none.avi") + "')"));
    // A later event of camera 2, and an older one of camera 1 from yesterday.
    QVERIFY(db.Exec("INSERT INTO event (id, camera, start_ms, end_ms, filename) VALUES (2001, 2, " +
                    std::to_string(RealMs() - 2000) + ", " + std::to_string(RealMs() - 1000) + ", 'x.avi')"));
    // Event ordering then has a known answer: 2001 (2 s ago), 2000 (5 s ago), 2002 (a day ago).
    QVERIFY(db.Exec("INSERT INTO event (id, camera, start_ms, end_ms, filename) VALUES (2002, 1, " +
                    std::to_string(RealMs() - 86'400'000) + ", " + std::to_string(RealMs() - 86'399'000) +
                    ", 'y.avi')"));
    QVERIFY(db.Exec("INSERT INTO snapshot (id, camera, taken_ms, filename) VALUES (1000, 1, " +
                    std::to_string(RealMs() - 3000) + ", '" + m_dir.file("snap.jpg") + "')"));
    db.Close();
    QVERIFY(m_snapshotId > 0 && m_eventId > 0);
}

void TestWebServer::init()
{
    // Each test gets a new backend, site and server, so counters, sessions, log-in limits and
    // settings never carry over from the test before.
    m_backend = std::make_unique<FakeWebBackend>();
    m_backend->SetIndexPath(m_dir.file("video.db"));
    m_currentHash = std::make_shared<std::string>(m_hash);
    m_clockOffset = std::make_shared<std::atomic<int64_t>>(0);
    WebSite::Options options;
    auto hash = m_currentHash;
    auto offset = m_clockOffset;
    // The lambdas capture copies of the shared pointers, so they read whatever value the test has
    // stored at the moment of each call.
    options.passwordHash = [hash] { return *hash; };
    options.nowMs = [offset] { return RealMs() + offset->load(); };
    m_site = std::make_unique<WebSite>(*m_backend, options);
    WebServerConfig config;
    config.address = "127.0.0.1";
    StartServer(config);
}

void TestWebServer::StartServer(const WebServerConfig& base)
{
    WebServerConfig config = base;
    // A fresh free port for every start, including the restart in
    // idleAndSlowClientsDoNotBlockOthers.
    config.port = FreeLoopbackPort();
    m_server = std::make_unique<WebServer>(*m_site);
    std::string error;
    QVERIFY2(m_server->Start(config, error), error.c_str());
    m_port = m_server->Port();
    QCOMPARE(m_port, config.port);
}

void TestWebServer::cleanup()
{
    // Torn down in reverse of creation: the server is built on the site, and the site on the
    // backend.
    m_server.reset();
    m_site.reset();
    m_backend.reset();
}

std::string TestWebServer::LogIn(const std::string& source)
{
    // The last argument is the local address the connection comes from. Different 127.0.0.x
    // sources let per-address limits be tested separately.
    const RawResponse response =
        Exchange(m_port, RequestText("POST", "/login", {}, "password=correct+horse"), 5000, source);
    // Only a 303 redirect counts as success; any other status gives an empty cookie, which tests
    // use to check a refused log-in.
    return response.status == 303 ? CookieValue(response) : std::string();
}

std::string TestWebServer::Csrf(const std::string& cookie)
{
    const RawResponse response =
        Exchange(m_port, RequestText("GET", "/api/session", "Cookie: torvane_session=" + cookie + "\r\n"));
    // Any failure, such as a 401 or a body that is not JSON, gives an empty token.
    return QJsonDocument::fromJson(QByteArray::fromStdString(response.body))
        .object()["csrf"]
        .toString()
        .toStdString();
}

void TestWebServer::everyRouteRefusesWithoutSession()
{
    int guarded = 0;
    // Asks every route in the site's table without a cookie. It returns those that answered as if
    // allowed and counts the ones that refused.
    const std::vector<std::string> open = RoutesOpenWithoutSession(m_port, m_site->Routes(), guarded);
    QVERIFY2(open.empty(), open.empty() ? "" : open.front().c_str());
    // The table holds every page, API call and stream, all of them guarded.
    QVERIFY(guarded >= 15);
    // Zero snapshots shows that none of the unauthenticated POSTs reached the backend.
    QCOMPARE(m_backend->Snapshots(), 0);
    // The public ones: the log-in page and its assets, nothing else.
    for (const Route& route : m_site->Routes().Routes()) {
        if (route.access == Access::Public)
            QVERIFY2(route.pattern == "/login" || route.pattern.rfind("/assets/", 0) == 0,
                     route.pattern.c_str());
    }
}

void TestWebServer::logInGivesSessionCookie()
{
    const RawResponse login = Exchange(m_port, RequestText("POST", "/login", {}, "password=correct+horse"));
    QCOMPARE(login.status, 303);
    QCOMPARE(login.Header("location"), std::string("/"));
    const std::string setCookie = login.Header("set-cookie");
    QVERIFY2(setCookie.find("HttpOnly") != std::string::npos, setCookie.c_str());
    QVERIFY2(setCookie.find("SameSite=Strict") != std::string::npos, setCookie.c_str());
    QVERIFY2(setCookie.find("Secure") == std::string::npos, "no Secure flag over plain HTTP");
    const std::string cookie = CookieValue(login);
    // 64 characters is the length of a 32-byte token in hex.
    QCOMPARE(cookie.size(), size_t(64)); // 256 bits in hexadecimal

    const RawResponse cameras =
        Exchange(m_port, RequestText("GET", "/api/cameras", "Cookie: torvane_session=" + cookie + "\r\n"));
    QCOMPARE(cameras.status, 200);
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(cameras.body)).array();
    // The fake backend has two cameras; the second is checked field by field as the API reports
    // it.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[1].toObject()["number"].toInt(), 2);
    QCOMPARE(list[1].toObject()["name"].toString(), QString("门口"));
    QCOMPARE(list[1].toObject()["state"].toString(), QString("live"));
    QCOMPARE(list[1].toObject()["motion"].toBool(), true);

    // The page is served with the session, and the log-in page without one.
    QCOMPARE(Exchange(m_port, RequestText("GET", "/", "Cookie: torvane_session=" + cookie + "\r\n")).status,
             200);
    QCOMPARE(Exchange(m_port, RequestText("GET", "/login")).status, 200);
}

void TestWebServer::wrongPasswordsAreLimitedPerAddress()
{
    const std::string limited = WrongPasswordsNotLimited(m_port, kPassword, "127.0.0.3");
    QVERIFY2(limited.empty(), limited.c_str());
    // Another address is not held up, and a minute later the first may try again.
    QVERIFY(!LogIn("127.0.0.4").empty());
    *m_clockOffset += 61 * 1000;
    // 61 s takes the clock just past the one-minute window the limiter counts failures in.
    QVERIFY(!LogIn("127.0.0.3").empty());
}

void TestWebServer::changesNeedCsrfToken()
{
    const std::string cookie = LogIn();
    const std::string header = "Cookie: torvane_session=" + cookie + "\r\n";
    const std::string csrf = Csrf(cookie);
    QCOMPARE(csrf.size(), size_t(64));

    QCOMPARE(Exchange(m_port, RequestText("POST", "/api/snapshot", header)).status, 403);
    // A well-formed token that is not this session's is refused the same as a missing one.
    QCOMPARE(Exchange(m_port, RequestText("POST", "/api/snapshot",
                                          header + "X-CSRF-Token: " + RandomToken() + "\r\n"))
                 .status,
             403);
    // Checked between the refused and the accepted request, so the count can only come from the
    // one with the right token.
    QCOMPARE(m_backend->Snapshots(), 0);
    QCOMPARE(Exchange(m_port, RequestText("POST", "/api/snapshot", header + "X-CSRF-Token: " + csrf + "\r\n"))
                 .status,
             202);
    QCOMPARE(m_backend->Snapshots(), 1);
    // Reading is not changing: a GET of the snapshot route does not exist.
    QCOMPARE(Exchange(m_port, RequestText("GET", "/api/snapshot", header)).status, 405);

    // Log-out without the token leaves the session; with it (a form field) ends it.
    QCOMPARE(Exchange(m_port, RequestText("POST", "/logout", header)).status, 403);
    // The refused log-out really left the session working.
    QCOMPARE(Exchange(m_port, RequestText("GET", "/api/cameras", header)).status, 200);
    const RawResponse logout = Exchange(m_port, RequestText("POST", "/logout", header, "csrf=" + csrf));
    QCOMPARE(logout.status, 303);
    QCOMPARE(Exchange(m_port, RequestText("GET", "/api/cameras", header)).status, 401);
}

// Each row runs on a fresh backend through init, so camera2Detects shows only what that row's
// request did.
void TestWebServer::cameraSettingChange_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("camera2Detects");
    QTest::newRow("switched off") << "camera=2&motionDetection=0" << true << 202 << false;
    QTest::newRow("without the token") << "camera=2&motionDetection=0" << false << 403 << true;
    QTest::newRow("camera not in the run") << "camera=9&motionDetection=0" << true << 404 << true;
    QTest::newRow("camera not a number") << "camera=2x&motionDetection=0" << true << 400 << true;
    QTest::newRow("value not 0 or 1") << "camera=2&motionDetection=2" << true << 400 << true;
    QTest::newRow("value missing") << "camera=2" << true << 400 << true;
}

void TestWebServer::cameraSettingChange()
{
    QFETCH(QString, form);
    QFETCH(bool, withToken);
    QFETCH(int, status);
    QFETCH(bool, camera2Detects);
    const std::string cookie = LogIn();
    const std::string header = "Cookie: torvane_session=" + cookie + "\r\n";
    const std::string token = withToken ? "X-CSRF-Token: " + Csrf(cookie) + "\r\n" : "";
    QCOMPARE(
        Exchange(m_port, RequestText("POST", "/api/settings", header + token, form.toStdString())).status,
        status);
    const RawResponse settings = Exchange(m_port, RequestText("GET", "/api/settings", header));
    QCOMPARE(settings.status, 200);
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(settings.body)).array();
    QCOMPARE(list.size(), 2);
    // Camera 1 is never named by any row and must stay on in all of them.
    QCOMPARE(list[0].toObject()["motionDetection"].toBool(), true);
    QCOMPARE(list[1].toObject()["number"].toInt(), 2);
    QCOMPARE(list[1].toObject()["name"].toString(), QString("门口"));
    QCOMPARE(list[1].toObject()["motionDetection"].toBool(), camera2Detects);
}

void TestWebServer::newPasswordEndsSessions()
{
    const std::string header = "Cookie: torvane_session=" + LogIn() + "\r\n";
    QCOMPARE(Exchange(m_port, RequestText("GET", "/api/status", header)).status, 200);
    *m_currentHash = HashWebPassword("another password");
    *m_clockOffset += 2000; // the stored hash is read again at most once a second
    QCOMPARE(Exchange(m_port, RequestText("GET", "/api/status", header)).status, 401);
    // The session ended because the hash changed. The old password is then refused as well, since
    // log-in checks against the new hash.
    QVERIFY(LogIn().empty()); // the old password is no good either
    *m_currentHash = "";
    *m_clockOffset += 2000;
    QVERIFY(LogIn().empty()); // no password set: nobody gets in
}

void TestWebServer::requestCannotNameFiles_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    for (const PathAttack& attack : PathAttacks())
        QTest::newRow(attack.name) << QString::fromStdString(
                                          PathAttackTarget(attack, m_snapshotId, m_eventId))
                                   << attack.status;
}

void TestWebServer::requestCannotNameFiles()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    const std::string header = "Cookie: torvane_session=" + LogIn() + "\r\n";
    const RawResponse response = Exchange(m_port, RequestText("GET", target.toStdString(), header));
    QCOMPARE(response.status, status);
    // The secret.txt text and the start of an SQLite file: neither the probe file nor the index
    // may leak through any route.
    QVERIFY(response.body.find("root:") == std::string::npos);
    QVERIFY(response.body.find("SQLite format") == std::string::npos);
    // Rows where the request is allowed must serve exactly the stored snapshot file and nothing
    // more.
    if (status == 200)
        QCOMPARE(response.body, m_snapshotBytes);
}

void TestWebServer::oversizedRequestsAreRefused()
{
    const std::string accepted = OversizedRequestsAccepted(m_port);
    QVERIFY2(accepted.empty(), accepted.c_str());
    // The server is as good as before.
    QVERIFY(!LogIn().empty());
}

void TestWebServer::idleAndSlowClientsDoNotBlockOthers()
{
    // A short deadline so that the slow client's fate is seen within the test.
    m_server.reset();
    WebServerConfig config;
    config.address = "127.0.0.1";
    config.requestDeadlineMs = 2000;
    StartServer(config);

    // 200 connections that never send a byte, from eight addresses, and a
    // client that sends a byte every 200 ms.
    const CrowdResult crowd = IdleAndSlowClients(m_port, 200, 200);
    // All idle connections were accepted, yet a normal request still got a 200 within a second.
    QCOMPARE(crowd.idleConnected, 200);
    QCOMPARE(crowd.normalStatus, 200);
    QVERIFY2(crowd.normalMs < 1000, std::to_string(crowd.normalMs).c_str());
    // The slow client's requests take longer than the 2 s deadline, so the server must have cut it
    // off.
    QVERIFY2(crowd.slowDropped, "the slow client was not dropped");
}

void TestWebServer::connectionsPerAddressAreLimited()
{
    // Uses the default limit, since init starts the server with the default config.
    const unsigned limit = WebServerConfig().maxPerAddress;
    std::vector<int> held;
    // Opened from one source address and held open, so together they fill that address's
    // allowance.
    for (unsigned i = 0; i < limit; ++i) {
        const int fd = ConnectLoopback(m_port, "127.0.0.40");
        QVERIFY(fd >= 0);
        held.push_back(fd);
    }
    QThread::msleep(200); // the server has accepted them all
    // One more from that address is closed at once without an answer...
    const RawResponse over = Exchange(m_port, RequestText("GET", "/login"), 2000, "127.0.0.40");
    // Status 0 means no HTTP response was read before the connection closed.
    QCOMPARE(over.status, 0);
    // ...while another address is served.
    QCOMPARE(Exchange(m_port, RequestText("GET", "/login"), 2000, "127.0.0.41").status, 200);
    // The held sockets are closed here, so they do not count against the next test's server.
    for (int fd : held)
        ::close(fd);
}

void TestWebServer::eventsComeNewestFirstByCameraAndDay()
{
    const std::string header = "Cookie: torvane_session=" + LogIn() + "\r\n";
    // Fetches a list route and returns its items' ids in the order served.
    auto ids = [&](const std::string& target) {
        const RawResponse response = Exchange(m_port, RequestText("GET", target, header));
        QList<qint64> list;
        for (const QJsonValue& mark :
             QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).array())
            list << mark.toObject()["id"].toInteger();
        return list;
    };
    // Newest first across cameras: 2001 (camera 2, 2 s ago), then 2000 and 2002 (camera 1, 5 s and
    // a day ago).
    QCOMPARE(ids("/api/events"), (QList<qint64>{2001, 2000, 2002}));
    QCOMPARE(ids("/api/events?camera=1"), (QList<qint64>{2000, 2002}));
    // The limit keeps only the newest item.
    QCOMPARE(ids("/api/events?limit=1"), (QList<qint64>{2001}));
    // Yesterday's date as ISO text, in the local time QDateTime uses; only 2002 falls on it.
    const QString yesterday =
        QDateTime::fromMSecsSinceEpoch(RealMs() - 86'400'000).date().toString(Qt::ISODate);
    QCOMPARE(ids("/api/events?day=" + yesterday.toStdString()), (QList<qint64>{2002}));
    QCOMPARE(ids("/api/snapshots"), (QList<qint64>{1000}));
    QCOMPARE(Exchange(m_port, RequestText("GET", "/api/recordings", header)).status, 400); // a day is needed
}

void TestWebServer::liveStreamSendsChangingPicturesAtViewerSize()
{
    const std::string header = "Cookie: torvane_session=" + LogIn() + "\r\n";
    const int fd = ConnectLoopback(m_port);
    QVERIFY(SendAll(fd, RequestText("GET", "/live/2.mjpg?w=160&h=200", header)));
    // Reads for 1.5 s, or until 200 KiB have arrived, then closes; that is enough for at least
    // five pictures.
    const RawResponse stream = ReadResponse(fd, 1500, 200 * 1024);
    ::close(fd);
    QCOMPARE(stream.status, 200);
    QVERIFY(stream.Header("content-type").rfind("multipart/x-mixed-replace; boundary=", 0) == 0);
    const std::vector<std::string> parts = Parts(stream.body);
    QVERIFY2(parts.size() >= 5, std::to_string(parts.size()).c_str());
    // 320 x 240 fitted into 160 x 200 keeps its shape.
    QCOMPARE(JpegSize(parts.front()), QSize(160, 120));
    // The first and last pictures differ, so the stream sends new frames rather than one repeated
    // picture.
    QVERIFY(parts.front() != parts.back());
    QCOMPARE(Exchange(m_port, RequestText("GET", "/live/9.mjpg", header)).status, 404);
}

void TestWebServer::stalledViewerCostsNoEncoding()
{
    // Large pictures (about 200 KB each) fill the socket buffers in moments.
    m_backend->SetPictureSize(1280, 960, true);
    const std::string header = "Cookie: torvane_session=" + LogIn() + "\r\n";
    const int fd = ConnectLoopback(m_port, "127.0.0.1", 4096);
    QVERIFY(SendAll(fd, RequestText("GET", "/live/1.mjpg", header)));
    // The viewer reads nothing: once the buffers are full, the server stops
    // asking for pictures for it (and so encodes none) within a few seconds.
    QElapsedTimer waited;
    waited.start();
    // Samples the backend's picture count once a second and stops at the first second with no new
    // requests, or after 15 s.
    int64_t before = m_backend->PictureRequests();
    int64_t during = -1;
    while (waited.elapsed() < 15000 && during != 0) {
        QThread::msleep(1000);
        const int64_t now = m_backend->PictureRequests();
        during = now - before;
        before = now;
    }
    QVERIFY2(during == 0, std::to_string(during).c_str());
    // A count above zero shows the stream did run before it stalled, so the zero is not just a
    // stream that never started.
    QVERIFY(before > 0);
    QThread::msleep(1000);
    // A further idle second confirms the stop holds rather than being a pause.
    QCOMPARE(m_backend->PictureRequests(), before);
    // And it goes on when the viewer reads again.
    const RawResponse resumed = ReadResponse(fd, 3000, 8 << 20);
    QCOMPARE(resumed.status, 200);
    QVERIFY(m_backend->PictureRequests() > before);
    ::close(fd);
}

// A camera's own stream recorded as it came (MP4, no label of its own): a
// clip comes as the MP4 it is, and a picture has the recorded time drawn in.
void TestWebServer::mp4RecordingsGiveMp4ClipsAndLabelledPictures()
{
    // An hour back, rounded down to a whole second: 5'123'456 becomes 5'123'000. The offsets below
    // then land on whole seconds.
    const int64_t start = (RealMs() - 3'600'000) / 1000 * 1000;
    {
        CVideoDb db;
        QVERIFY(db.Open(m_dir.file("video.db")));
        // Records camera 3 at 25 frames a second for 6 s, entering the file in the index.
        StampedCamera camera(m_dir.path(), 3, start, 25, &db);
        camera.SetContainer(Container::Mp4);
        QVERIFY(camera.RecordUntil(start + 6000));
        QVERIFY(camera.EndFile());
        const std::string path = camera.Files().front().path;
        // The recording is rewritten as an MP4 and renamed over the original, so the path already
        // in the index now names the MP4.
        QVERIFY(CopyIntoMp4(path, path + ".copy.mp4", kCameraStreamHandler));
        QVERIFY(std::rename((path + ".copy.mp4").c_str(), path.c_str()) == 0);
    }
    const std::string header = "Cookie: torvane_session=" + LogIn() + "\r\n";
    // Asks for seconds 1 to 4 of the recording, so a 3 s clip is expected. The 30 s timeout allows
    // for building the clip.
    const RawResponse clip = Exchange(m_port,
                                      RequestText("GET",
                                                  "/clip/3.avi?from=" + std::to_string(start + 1000) +
                                                      "&to=" + std::to_string(start + 4000),
                                                  header),
                                      30000);
    QCOMPARE(clip.status, 200);
    QCOMPARE(clip.Header("content-type"), std::string("video/mp4"));
    QVERIFY2(clip.Header("content-disposition").find(".mp4\"") != std::string::npos,
             clip.Header("content-disposition").c_str());
    const std::string saved = m_dir.file("clip.mp4");
    std::ofstream(saved, std::ios::binary) << clip.body;
    const VideoInfo info = ProbeVideo(saved);
    QCOMPARE(QString::fromStdString(info.codec), QStringLiteral("h264"));
    // The clip must be 3 s to within 0.05 s, about one frame at 25 frames a second.
    QVERIFY2(std::abs(info.durationSec - 3.0) < 0.05, qPrintable(QString::number(info.durationSec)));

    const RawResponse picture =
        Exchange(m_port, RequestText("GET", "/picture/3.jpg?t=" + std::to_string(start + 2000), header));
    QCOMPARE(picture.status, 200);
    const cv::Mat bgr =
        cv::imdecode(std::vector<uint8_t>(picture.body.begin(), picture.body.end()), cv::IMREAD_COLOR);
    QCOMPARE(bgr.cols, 320);
    int red = 0; // the label's red in the bottom left
    // Searches the bottom 30 rows across the left three quarters. The data is in BGR order, so a
    // pixel counts as red when p[2] > 200 and the other two channels are below 70.
    for (int y = bgr.rows - 30; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols * 3 / 4; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            red += p[2] > 200 && p[1] < 70 && p[0] < 70;
        }
    // More than 150 such pixels means a label was drawn; the recording has no label of its own.
    QVERIFY2(red > 150, qPrintable(QString::number(red)));
}

QTEST_GUILESS_MAIN(TestWebServer)
#include "TestWebServer.moc"
