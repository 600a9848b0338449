/*
 * Serves the site that WebServer drives. The constructor registers every route once, and Handle
 * looks up a route, enforces session and CSRF rules, then runs that route's handler. Login checks
 * the password against the current hash, is rate-limited per client address, and opens a session
 * in SessionStore. CurrentHash caches the hash for at most a second under m_hashMutex, so a
 * changed password reaches every session check within that time. Handlers read cameras and status
 * from WebBackend and recordings from the catalog or index database, and answer with JSON, an open
 * file descriptor or a stream object. Live and playback streams receive a callback reporting
 * whether their session is still valid.
 */
#include "web/WebSite.h"

#include "app/Log.h"
#include "index/CVideoDb.h"
#include "playback/ClipExporter.h"
#include "playback/RecordedTime.h"
#include "playback/RecordingCatalog.h"
#include "playback/RecordingDecoder.h"
#include "web/JpegEncoder.h"
#include "web/LiveStream.h"
#include "web/MjpegStream.h"
#include "web/PlaybackStream.h"
#include "web/WebBackend.h"
#include "web/WebPassword.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

// The pages live in a resource file compiled into this static library; its
// registration must be pulled in by name.
static void InitWebResources()
{
    // Q_INIT_RESOURCE has to be used outside any namespace, hence this file-scope helper.
    Q_INIT_RESOURCE(web);
}

namespace {

// Lifetime of the cached password hash in CurrentHash.
constexpr int64_t kHashRereadMs = 1000;
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
// A clip longer than this is refused: it would hold a worker thread for long.
constexpr int64_t kMaxClipMs = 3600LL * 1000;
// Upper limit for the requested picture width and height, applied by Box.
constexpr int kMaxBox = 1920;

std::string ToJson(const QJsonValue& value)
{
    // Any value that is not an array is serialised as an object, so a non-object value comes out
    // as "{}".
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return document.toJson(QJsonDocument::Compact).toStdString();
}

WebResponse JsonError(int status, const char* message)
{
    return WebResponse::Json(status, ToJson(QJsonObject{{"error", message}}));
}

// A decimal number from a query parameter, or fallback when absent or not one.
int64_t Number(const WebRequest& request, const char* name, int64_t fallback)
{
    const std::string text = request.Query(name);
    // The 18-character cap keeps strtoll well inside the int64 range. Any trailing character makes
    // the value fall back, so "42" parses while "42x" and an empty value give fallback.
    if (text.empty() || text.size() > 18)
        return fallback;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return end && *end == '\0' ? int64_t(value) : fallback;
}

double Decimal(const WebRequest& request, const char* name, double fallback)
{
    const std::string text = request.Query(name);
    // Same scheme for decimals. Strings that strtod accepts, such as exponents, are left for
    // callers to range-check.
    if (text.empty() || text.size() > 12)
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end && *end == '\0' ? value : fallback;
}

QDate Day(const WebRequest& request, const char* name)
{
    // Gives an invalid QDate when the parameter is absent or not an ISO date. Callers test
    // isValid.
    return QDate::fromString(QString::fromStdString(request.Query(name)), Qt::ISODate);
}

int Box(const WebRequest& request, const char* name)
{
    // Clamped to 0..kMaxBox, for example w=5000 becomes 1920, w=-3 becomes 0, and an absent
    // parameter gives 0.
    return int(std::clamp<int64_t>(Number(request, name, 0), 0, kMaxBox));
}

const char* LinkName(CameraLink link)
{
    switch (link) {
    case CameraLink::Live:
        return "live";
    case CameraLink::Lost:
        return "lost";
    case CameraLink::Idle:
        break;
    }
    // Idle, and any value not listed in the switch, is reported as "idle".
    return "idle";
}

std::string ContentTypeOf(const QString& name)
{
    if (name.endsWith(".html"))
        return "text/html; charset=utf-8";
    if (name.endsWith(".css"))
        return "text/css; charset=utf-8";
    if (name.endsWith(".js"))
        return "text/javascript; charset=utf-8";
    if (name.endsWith(".svg"))
        return "image/svg+xml";
    if (name.endsWith(".png"))
        return "image/png";
    // Any extension not recognised above is served as generic binary data.
    return "application/octet-stream";
}

std::string Resource(const QString& path)
{
    QFile file(path);
    // A resource that cannot be opened gives an empty body rather than an error.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

std::string Cookie(const std::string& value, int64_t maxAgeS, bool tls)
{
    // Logout reuses this with an empty value and Max-Age 0 to delete the cookie. Secure is added
    // only over TLS, since a browser would not send a Secure cookie back over plain HTTP.
    std::string cookie = std::string(WebSite::kSessionCookie) + "=" + value +
                         "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAgeS);
    if (tls)
        cookie += "; Secure";
    return cookie;
}

bool FileBody(const std::string& path, const char* contentType, WebResponse& response)
{
    // The descriptor is handed to the response, which is expected to send the file. On failure the
    // response is left untouched and the caller answers 404 or 500.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    response.status = 200;
    response.contentType = contentType;
    response.fileDescriptor = fd;
    return true;
}

// The picture camera recorded at moment ms, as JPEG in the box.
bool RecordedPicture(const std::string& indexPath, int camera, int64_t ms, int boxWidth, int boxHeight,
                     std::string& jpeg)
{
    RecordingCatalog catalog;
    if (!catalog.Open(indexPath))
        return false;
    // A window of [ms, ms+1) selects the recordings around that instant. Files that are missing,
    // do not cover ms, or fail to decode are skipped in turn.
    for (const RecordingFile& file : catalog.Recordings(camera, ms, ms + 1)) {
        if (file.missing || !file.Covers(ms))
            continue;
        RecordingDecoder decoder;
        if (decoder.Open(file.path) != RecordingDecoder::OpenResult::Opened)
            continue;
        // The moment is made relative to the file start, then stepped back to the nearest picture
        // at or before it. For example, ms 10500 in a file starting at 10000 looks up the slot for
        // offset 500.
        const int64_t slot = decoder.Index().PictureAtOrBefore(decoder.Index().SlotAtMs(ms - file.startMs));
        RecordingDecoder::Picture picture;
        if (slot < 0 || decoder.Seek(slot, picture) != RecordingDecoder::Step::Picture || !picture.frame)
            continue;
        // The time is drawn in only when the recording lacks burnt-in time. It uses the decoded
        // picture's own slot, which may be earlier than ms.
        if (!decoder.Index().HasBurntInTime()) {
            TimeLabel label;
            picture.frame = WithRecordedTime(
                picture.frame, file.startMs + decoder.Index().SlotOffsetMs(picture.slot), label);
        }
        JpegEncoder encoder;
        // Returns after the first decoded picture whether or not encoding succeeds, so later files
        // are not tried.
        return encoder.Encode(picture.frame.get(), boxWidth, boxHeight, jpeg);
    }
    return false;
}

WebResponse JpegResponse(std::string jpeg)
{
    WebResponse response;
    response.contentType = "image/jpeg";
    response.body = std::move(jpeg);
    return response;
}

} // namespace

WebSite::WebSite(WebBackend& backend, Options options)
    : m_backend(backend), m_options(std::move(options)), m_sessions(m_options.nowMs), m_livePictures(backend)
{
    InitWebResources();
    // Without an injected clock, the system clock in Unix milliseconds is used.
    if (!m_options.nowMs) {
        m_options.nowMs = [] {
            using namespace std::chrono;
            return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        };
    }
    // Routes are added last because their handlers capture this and use the finished options.
    AddRoutes();
}

void WebSite::AddRoutes()
{
    using N = const std::vector<int64_t>&;
    using R = const WebRequest&;
    // Each page route captures its resource path. The HTML is read from the resources again on
    // every request.
    auto page = [this](const char* path, const char* file, Access access) {
        const QString resource = QString(":/web/") + file;
        m_router.Add({"GET", path, access, Kind::Page, [resource](R, N) {
                          WebResponse r;
                          r.contentType = "text/html; charset=utf-8";
                          r.body = Resource(resource);
                          return r;
                      }});
    };
    m_router.Add({"GET", "/login", Access::Public, Kind::Page, [this](R, N) { return LoginPage(200, ""); }});
    m_router.Add({"POST", "/login", Access::Public, Kind::Page, [this](R r, N) { return Login(r); }});
    // Every file present in the assets directory at construction gets its own exact route. Any
    // other /assets path falls through to 404.
    const QStringList assets = QDir(":/web/assets").entryList(QDir::Files, QDir::Name);
    for (const QString& name : assets) {
        const std::string fileName = name.toStdString();
        m_router.Add({"GET", "/assets/" + fileName, Access::Public, Kind::Data,
                      [this, fileName](R, N) { return Asset(fileName); }});
    }
    page("/", "live.html", Access::Session);
    page("/events", "events.html", Access::Session);
    page("/snapshots", "snapshots.html", Access::Session);
    page("/playback", "playback.html", Access::Session);
    page("/settings", "settings.html", Access::Session);
    // Logout counts as a change, so it needs a valid session and the CSRF token.
    m_router.Add({"POST", "/logout", Access::Change, Kind::Page, [this](R r, N) { return Logout(r); }});
    m_router.Add(
        {"GET", "/api/session", Access::Session, Kind::Data, [this](R r, N) {
             // Gives the page script the CSRF token it must send with changes. An empty string is
             // returned if no session is found.
             auto session = m_sessions.Find(r.sessionCookie, CurrentHash());
             return WebResponse::Json(
                 200, ToJson(QJsonObject{{"csrf", QString::fromStdString(session ? session->csrf : "")}}));
         }});
    m_router.Add({"GET", "/api/cameras", Access::Session, Kind::Data, [this](R, N) { return Cameras(); }});
    m_router.Add({"GET", "/api/status", Access::Session, Kind::Data, [this](R, N) { return Status(); }});
    m_router.Add({"GET", "/live/{n}.mjpg", Access::Session, Kind::Data,
                  [this](R r, N n) { return Live(r, int(n[0])); }});
    m_router.Add({"GET", "/api/days", Access::Session, Kind::Data, [this](R r, N) { return Days(r); }});
    m_router.Add(
        {"GET", "/api/recordings", Access::Session, Kind::Data, [this](R r, N) { return Recordings(r); }});
    m_router.Add(
        {"GET", "/api/events", Access::Session, Kind::Data, [this](R r, N) { return Marks(r, true); }});
    m_router.Add(
        {"GET", "/api/snapshots", Access::Session, Kind::Data, [this](R r, N) { return Marks(r, false); }});
    m_router.Add({"POST", "/api/snapshot", Access::Change, Kind::Data, [this](R, N) {
                      // 202 means the backend accepted the request. 409 is returned when
                      // TakeSnapshot reports it is not recording.
                      return m_backend.TakeSnapshot() ? WebResponse::Json(202, "{}")
                                                      : JsonError(409, "not recording");
                  }});
    m_router.Add(
        {"GET", "/api/settings", Access::Session, Kind::Data, [this](R, N) { return CameraSettings(); }});
    m_router.Add({"POST", "/api/settings", Access::Change, Kind::Data,
                  [this](R r, N) { return ChangeCameraSettings(r); }});
    m_router.Add({"GET", "/snapshots/{n}.jpg", Access::Session, Kind::Data,
                  [this](R, N n) { return SnapshotFile(n[0]); }});
    m_router.Add({"GET", "/events/{n}.jpg", Access::Session, Kind::Data,
                  [this](R, N n) { return EventPicture(n[0]); }});
    m_router.Add({"GET", "/picture/{n}.jpg", Access::Session, Kind::Data,
                  [this](R r, N n) { return Picture(r, int(n[0])); }});
    m_router.Add({"GET", "/playback/{n}.mjpg", Access::Session, Kind::Data,
                  [this](R r, N n) { return Playback(r, int(n[0])); }});
    m_router.Add({"GET", "/clip/{n}.avi", Access::Session, Kind::Data,
                  [this](R r, N n) { return Clip(r, int(n[0])); }});
}

std::string WebSite::CurrentHash()
{
    const int64_t now = m_options.nowMs();
    std::lock_guard<std::mutex> lock(m_hashMutex);
    // The hash is re-read when it was never read, when 1000 ms have passed, or when the clock has
    // gone backwards. For example, after a read at 5000, a call at 5999 uses the cache and a call
    // at 6000 reads again.
    if (m_hashReadMs < 0 || now - m_hashReadMs >= kHashRereadMs || now < m_hashReadMs) {
        // Without a callback the hash is empty, which refuses every log-in and session.
        m_hash = m_options.passwordHash ? m_options.passwordHash() : std::string();
        m_hashReadMs = now;
    }
    return m_hash;
}

bool WebSite::SessionValid(const std::string& token)
{
    const std::string hash = CurrentHash();
    // Called by streams long after Handle has returned. It turns false once the hash is empty or
    // the store no longer finds the token under the current hash.
    return !hash.empty() && !token.empty() && m_sessions.Find(token, hash).has_value();
}

std::function<bool()> WebSite::SessionWatch(const std::string& token)
{
    // The callback keeps a raw this, so the WebSite must outlive any stream that holds it.
    return [this, token] { return SessionValid(token); };
}

WebResponse WebSite::Handle(const WebRequest& request)
{
    const Route* route = nullptr;
    std::vector<int64_t> numbers;
    // Unknown paths and wrong methods are answered before any session check.
    switch (m_router.Find(request.method, request.path, route, numbers)) {
    case Router::Match::NotFound:
        return WebResponse::Text(404, "Not Found");
    case Router::Match::WrongMethod:
        return WebResponse::Text(405, "Method Not Allowed");
    case Router::Match::Found:
        break;
    }
    // Public routes skip session and CSRF checks entirely.
    if (route->access != Access::Public) {
        const std::string hash = CurrentHash();
        const auto session = hash.empty() || request.sessionCookie.empty()
                                 ? std::nullopt
                                 : m_sessions.Find(request.sessionCookie, hash);
        if (!session) {
            // Browsers asking for a page are sent to the log-in page, while API calls get a 401
            // JSON error.
            if (route->kind == Kind::Page)
                return WebResponse::Redirect("/login");
            return JsonError(401, "log in first");
        }
        if (route->access == Access::Change) {
            auto field = request.form.find("csrf");
            // The header takes precedence over a form field named csrf. When neither is present,
            // the empty header string is compared.
            const std::string& token = !request.csrfHeader.empty()   ? request.csrfHeader
                                       : field != request.form.end() ? field->second
                                                                     : request.csrfHeader;
            if (!TokensEqual(token, session->csrf))
                return JsonError(403, "missing or wrong CSRF token");
        }
    }
    // The handler receives the numbers captured from the path.
    return route->handler(request, numbers);
}

WebResponse WebSite::LoginPage(int status, const std::string& message) const
{
    WebResponse response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = Resource(":/web/login.html");
    const std::string mark = "<!--message-->";
    // Only the first marker is replaced, and message goes in as raw HTML. The callers here pass
    // only fixed markup with a number in it.
    const size_t at = response.body.find(mark);
    if (at != std::string::npos)
        response.body.replace(at, mark.size(), message);
    return response;
}

WebResponse WebSite::Login(const WebRequest& request)
{
    const int64_t now = m_options.nowMs();
    // The limiter is consulted before the password is checked. A wait of 1500 ms is reported as 2
    // seconds because the division rounds up.
    const int64_t waitMs = m_limiter.WaitMs(request.address, now);
    if (waitMs > 0) {
        const int64_t seconds = (waitMs + 999) / 1000;
        LogWarning("网页登录被拒绝（尝试过多）: " + request.address);
        WebResponse response = LoginPage(429, "<p class=\"error\">尝试次数过多，请 " +
                                                  std::to_string(seconds) + " 秒后再试。</p>");
        response.headers.emplace_back("Retry-After", std::to_string(seconds));
        return response;
    }
    const std::string hash = CurrentHash();
    auto field = request.form.find("password");
    // A missing password field, an empty stored hash and a wrong password are each recorded as a
    // failed attempt for the address.
    if (hash.empty() || field == request.form.end() || !VerifyWebPassword(hash, field->second)) {
        m_limiter.Failed(request.address, now);
        LogWarning("网页登录失败（密码错误）: " + request.address);
        return LoginPage(401, hash.empty() ? "<p class=\"error\">尚未设置网页访问密码。</p>"
                                           : "<p class=\"error\">密码错误。</p>");
    }
    // The session is tied to the hash that verified the password.
    const SessionStore::Session session = m_sessions.Open(hash);
    LogInfo("网页登录: " + request.address);
    WebResponse response = WebResponse::Redirect("/");
    // The cookie's Max-Age equals the session lifetime converted to seconds.
    response.headers.emplace_back("Set-Cookie",
                                  Cookie(session.token, SessionStore::kLifetimeMs / 1000, request.tls));
    return response;
}

WebResponse WebSite::Logout(const WebRequest& request)
{
    // The cookie is cleared in the browser with an empty value and Max-Age 0.
    m_sessions.Close(request.sessionCookie);
    WebResponse response = WebResponse::Redirect("/login");
    response.headers.emplace_back("Set-Cookie", Cookie("", 0, request.tls));
    return response;
}

WebResponse WebSite::Asset(const std::string& name) const
{
    WebResponse response;
    const QString path = ":/web/assets/" + QString::fromStdString(name);
    response.contentType = ContentTypeOf(path);
    response.body = Resource(path);
    return response;
}

WebResponse WebSite::Cameras() const
{
    QJsonArray cameras;
    for (const WebCamera& camera : m_backend.Cameras()) {
        cameras.append(QJsonObject{{"number", camera.number},
                                   {"name", QString::fromStdString(camera.name)},
                                   {"state", LinkName(camera.link)},
                                   {"motion", camera.motion}});
    }
    return WebResponse::Json(200, ToJson(cameras));
}

WebResponse WebSite::CameraSettings() const
{
    const std::vector<WebCamera> cameras = m_backend.Cameras();
    QJsonArray list;
    for (const WebCameraSettings& settings : m_backend.CameraSettings()) {
        // The display name is found by camera number. It is empty when a camera has settings but
        // is missing from the camera list.
        auto camera = std::find_if(cameras.begin(), cameras.end(),
                                   [&settings](const WebCamera& c) { return c.number == settings.number; });
        list.append(QJsonObject{{"number", settings.number},
                                {"name", QString::fromStdString(camera == cameras.end() ? "" : camera->name)},
                                {"motionDetection", settings.motionDetection}});
    }
    return WebResponse::Json(200, ToJson(list));
}

// One camera's setting from a form: camera=<number>&motionDetection=0|1.
WebResponse WebSite::ChangeCameraSettings(const WebRequest& request)
{
    auto field = [&request](const char* name) {
        auto it = request.form.find(name);
        return it == request.form.end() ? std::string() : it->second;
    };
    const std::string camera = field("camera");
    const std::string motion = field("motionDetection");
    // At most four digits keeps atoi in range. The value 0 is accepted here and left for the
    // backend to accept or refuse.
    const bool number =
        !camera.empty() && camera.size() <= 4 &&
        std::all_of(camera.begin(), camera.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!number || (motion != "0" && motion != "1"))
        return JsonError(400, "camera=<number>&motionDetection=0|1");
    const int cameraNumber = std::atoi(camera.c_str());
    // The backend returns false for an unknown camera, which becomes a 404.
    if (!m_backend.SetMotionDetection(cameraNumber, motion == "1"))
        return JsonError(404, "no such camera");
    LogInfo("网页设置: 摄像头 " + std::to_string(cameraNumber) + " 动态检测" +
            (motion == "1" ? "开启" : "关闭") + " (" + request.address + ")");
    return WebResponse::Json(202, "{}");
}

WebResponse WebSite::Status() const
{
    const WebStatus status = m_backend.Status();
    const std::vector<WebCamera> cameras = m_backend.Cameras();
    // Only cameras whose link is Live count as online.
    const auto online = std::count_if(cameras.begin(), cameras.end(),
                                      [](const WebCamera& c) { return c.link == CameraLink::Live; });
    QJsonObject json{{"recording", status.recording},
                     {"freeBytes", qint64(status.freeBytes)},
                     {"online", qint64(online)},
                     {"cameras", qint64(cameras.size())},
                     {"now", qint64(m_options.nowMs())}};
    // lastEvent is JSON null unless the last event's camera number is positive.
    json["lastEvent"] = status.lastEventCamera > 0
                            ? QJsonValue(QJsonObject{{"camera", status.lastEventCamera},
                                                     {"time", qint64(status.lastEventMs)}})
                            : QJsonValue();
    return WebResponse::Json(200, ToJson(json));
}

WebResponse WebSite::Live(const WebRequest& request, int camera)
{
    const std::vector<WebCamera> cameras = m_backend.Cameras();
    // An unknown camera is refused before any stream is created. The stream shares m_livePictures
    // with every other live viewer.
    if (std::none_of(cameras.begin(), cameras.end(),
                     [camera](const WebCamera& c) { return c.number == camera; }))
        return JsonError(404, "no such camera");
    WebResponse response;
    response.contentType = kMjpegContentType;
    response.stream =
        std::make_shared<LiveStream>(m_livePictures, camera, Box(request, "w"), Box(request, "h"),
                                     SessionWatch(request.sessionCookie), m_options.nowMs);
    return response;
}

WebResponse WebSite::Days(const WebRequest& request) const
{
    // Today is taken from the local date of the injected clock.
    const QDate today = QDateTime::fromMSecsSinceEpoch(m_options.nowMs()).date();
    QDate from = Day(request, "from");
    QDate to = Day(request, "to");
    if (!to.isValid())
        to = today;
    // Without a valid range of at most 366 days, from falls back to 92 days before to, and to
    // itself defaults to today.
    if (!from.isValid() || from > to || from.daysTo(to) > 366)
        from = to.addDays(-92);
    QJsonArray days;
    RecordingCatalog catalog;
    if (catalog.Open(m_backend.IndexPath())) {
        for (const QDate& day : catalog.DaysWithRecordings(from, to))
            days.append(day.toString(Qt::ISODate));
    }
    return WebResponse::Json(200, ToJson(days));
}

WebResponse WebSite::Recordings(const WebRequest& request) const
{
    const QDate day = Day(request, "day");
    if (!day.isValid())
        return JsonError(400, "day=YYYY-MM-DD is required");
    // The day covers [from, to) from its start to the next day's start, as DayStartMs computes
    // them.
    const int64_t from = DayStartMs(day);
    const int64_t to = DayStartMs(day.addDays(1));
    // An absent camera parameter, or 0, selects all cameras.
    const int only = int(Number(request, "camera", 0));
    QJsonArray files;
    RecordingCatalog catalog;
    if (catalog.Open(m_backend.IndexPath())) {
        for (int camera : catalog.Cameras()) {
            if (only > 0 && camera != only)
                continue;
            for (const RecordingFile& file : catalog.Recordings(camera, from, to)) {
                files.append(QJsonObject{{"id", qint64(file.videoId)},
                                         {"camera", file.camera},
                                         {"start", qint64(file.startMs)},
                                         {"end", qint64(file.endMs)},
                                         {"state", StateName(file.state)},
                                         {"missing", file.missing}});
            }
        }
    }
    return WebResponse::Json(200, ToJson(files));
}

WebResponse WebSite::Marks(const WebRequest& request, bool events) const
{
    QDate day = Day(request, "day");
    const bool anyDay = !day.isValid();
    const int64_t now = m_options.nowMs();
    // Without a day: the last seven days.
    const int64_t from = anyDay ? now - 7 * kDayMs : DayStartMs(day);
    const int64_t to = anyDay ? now + kDayMs : DayStartMs(day.addDays(1));
    const int only = int(Number(request, "camera", 0));
    // The limit defaults to 500 and is clamped to 1..5000, so limit=0 gives 1 and limit=9999 gives
    // 5000.
    const int64_t limit = std::clamp<int64_t>(Number(request, "limit", 500), 1, 5000);
    std::vector<TimeMark> marks;
    RecordingCatalog catalog;
    if (catalog.Open(m_backend.IndexPath())) {
        for (int camera : catalog.Cameras()) {
            if (only > 0 && camera != only)
                continue;
            auto some = events ? catalog.Events(camera, from, to) : catalog.Snapshots(camera, from, to);
            marks.insert(marks.end(), some.begin(), some.end());
        }
    }
    std::sort(marks.begin(), marks.end(), [](const TimeMark& a, const TimeMark& b) {
        // Ties on the start time are ordered by the larger id first.
        return a.startMs != b.startMs ? a.startMs > b.startMs : a.id > b.id; // newest first
    });
    if (int64_t(marks.size()) > limit)
        marks.resize(size_t(limit));
    QJsonArray list;
    for (const TimeMark& mark : marks) {
        QJsonObject json{{"id", qint64(mark.id)}, {"camera", mark.camera}, {"start", qint64(mark.startMs)}};
        if (events) {
            json["end"] = qint64(mark.endMs);
            json["picture"] = QString("/events/%1.jpg").arg(mark.id);
        } else {
            json["picture"] = QString("/snapshots/%1.jpg").arg(mark.id);
        }
        list.append(json);
    }
    return WebResponse::Json(200, ToJson(list));
}

WebResponse WebSite::SnapshotFile(int64_t id) const
{
    CVideoDb db;
    std::string path;
    if (db.OpenReadOnly(m_backend.IndexPath())) {
        MarkQuery query;
        query.id = id;
        // If more than one row is reported, the last one's file name wins.
        db.ForEachSnapshot(query, [&path](const MarkRow& row) { path = row.fileName; });
        db.Close();
    }
    WebResponse response;
    if (path.empty() || !FileBody(path, "image/jpeg", response))
        return JsonError(404, "no such snapshot");
    return response;
}

WebResponse WebSite::EventPicture(int64_t id) const
{
    CVideoDb db;
    MarkRow event;
    if (db.OpenReadOnly(m_backend.IndexPath())) {
        MarkQuery query;
        query.id = id;
        db.ForEachEvent(query, [&event](const MarkRow& row) { event = row; });
        db.Close();
    }
    std::string jpeg;
    // The event's first second shows what set it off.
    if (event.id == 0 ||
        !RecordedPicture(m_backend.IndexPath(), event.camera, event.startMs + 500, 320, 240, jpeg))
        return JsonError(404, "no picture of that event");
    return JpegResponse(std::move(jpeg));
}

WebResponse WebSite::Picture(const WebRequest& request, int camera) const
{
    std::string jpeg;
    const int64_t at = Number(request, "t", -1);
    if (at < 0 ||
        !RecordedPicture(m_backend.IndexPath(), camera, at, Box(request, "w"), Box(request, "h"), jpeg))
        return JsonError(404, "nothing recorded at that moment");
    WebResponse response = JpegResponse(std::move(jpeg));
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"camera" +
                                                             std::to_string(camera) + "-" +
                                                             std::to_string(at) + ".jpg\"");
    return response;
}

WebResponse WebSite::Playback(const WebRequest& request, int camera)
{
    const int64_t at = Number(request, "t", -1);
    const double speed = Decimal(request, "speed", 1.0);
    // The test is written as a negation so that a NaN speed is also refused.
    if (at < 0 || !(speed >= 0.5 && speed <= 16.0))
        return JsonError(400, "t=<Unix ms> and speed from 0.5 to 16 are required");
    RecordingCatalog catalog;
    std::vector<RecordingFile> files;
    if (catalog.Open(m_backend.IndexPath()))
        files = catalog.Recordings(camera, at, at + kDayMs);
    if (files.empty())
        return JsonError(404, "nothing recorded from that moment");
    WebResponse response;
    response.contentType = kMjpegContentType;
    response.stream =
        std::make_shared<PlaybackStream>(std::move(files), at, speed, Box(request, "w"), Box(request, "h"),
                                         SessionWatch(request.sessionCookie), m_options.nowMs);
    return response;
}

WebResponse WebSite::Clip(const WebRequest& request, int camera)
{
    const int64_t from = Number(request, "from", -1);
    const int64_t to = Number(request, "to", -1);
    // For example, from=0 with to=3600000 is accepted, while to=3600001 gives 400.
    if (from < 0 || to <= from || to - from > kMaxClipMs)
        return JsonError(400, "from and to (Unix ms, at most an hour apart) are required");
    // A clip holds one of the server's threads while it is copied: one at a
    // time, so that live pictures always have threads left.
    std::unique_lock<std::mutex> exporting(m_clipMutex, std::try_to_lock);
    if (!exporting.owns_lock())
        return JsonError(503, "another clip is being made; try again shortly");
    RecordingCatalog catalog;
    std::vector<RecordingFile> files;
    if (catalog.Open(m_backend.IndexPath()))
        files = catalog.Recordings(camera, from, to);
    // The clip comes in its recordings' container.
    const std::string extension = ClipExtension(files, from, to);
    std::string path =
        QDir::temp().filePath(QString::fromStdString("torvane-clip-XXXXXX." + extension)).toStdString();
    // The suffix length passed is the extension plus its dot, so mkstemps replaces only the
    // XXXXXX. The file it creates reserves the name, and ExportClip writes to that path.
    const int placeholder = mkstemps(path.data(), int(extension.size()) + 1);
    if (placeholder < 0)
        return JsonError(500, "no room for the clip");
    ::close(placeholder);
    const ExportResult result = ExportClip(files, from, to, path);
    WebResponse response;
    const bool opened = result.status == ExportResult::Status::Written &&
                        FileBody(path, extension == "mp4" ? "video/mp4" : "video/x-msvideo", response);
    ::unlink(path.c_str()); // the open descriptor keeps it readable until sent
    if (!opened) {
        // NothingRecorded gives 404. Any other failure, including one to open the written file,
        // gives 500.
        return result.status == ExportResult::Status::NothingRecorded
                   ? JsonError(404, "nothing recorded then")
                   : JsonError(500, "the clip could not be made");
    }
    // The file name carries the first exported moment in local time.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(result.firstMs).toString("yyyyMMddHHmmss");
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"camera" +
                                                             std::to_string(camera) + "-" +
                                                             stamp.toStdString() + "." + extension + "\"");
    return response;
}
