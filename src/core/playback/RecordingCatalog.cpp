#include "playback/RecordingCatalog.h"

#include "index/RowFacts.h"

#include <QDateTime>
#include <QTimeZone>

#include <sys/stat.h>

#include <algorithm>

namespace {

// Rows without facts are few (the index worker learns them soon after start):
// read again when asked after this long.
constexpr int64_t kLegacyRereadMs = 10000;

// Where the file stands: missing, or its last write (Unix ms).
bool FileWrittenMs(const std::string& path, int64_t& ms)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return true;
}

} // namespace

int64_t DayStartMs(const QDate& day)
{
    return day.startOfDay().toMSecsSinceEpoch();
}

QDate DayOf(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).date();
}

RecordingCatalog::~RecordingCatalog()
{
    Close();
}

bool RecordingCatalog::Open(const std::string& dbPath)
{
    Close();
    struct stat st;
    if (::stat(dbPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (!m_db.OpenReadOnly(dbPath))
        return false;
    // A file that is no index (or has no recording table yet) is no catalogue.
    RecordingQuery none;
    none.limit = 0;
    if (!m_db.ForEachRow(none, [](const IndexRow&) { return true; })) {
        Close();
        return false;
    }
    return true;
}

void RecordingCatalog::Close()
{
    m_db.Close();
    m_legacy.clear();
    m_legacyRead = false;
}

RecordingFile RecordingCatalog::FromRow(const IndexRow& row) const
{
    RecordingFile file;
    file.videoId = row.id;
    file.path = row.fileName;
    file.camera = row.camera;
    file.startMs = row.startMs;
    file.state = row.state;
    int64_t writtenMs = 0;
    file.missing = !FileWrittenMs(row.fileName, writtenMs);
    if (row.endMs) {
        file.endMs = *row.endMs;
    } else {
        // Being written, or cut by a crash: as far as the file has come.
        file.endMs = file.missing ? file.startMs : std::max(file.startMs, writtenMs);
    }
    return file;
}

const std::vector<RecordingFile>& RecordingCatalog::LegacyRows()
{
    const int64_t now = NowUnixMs();
    if (m_legacyRead && now - m_legacyReadAtMs < kLegacyRereadMs)
        return m_legacy;
    m_legacy.clear();
    m_legacyRead = true;
    m_legacyReadAtMs = now;
    m_db.ForEachRow(RecordingQuery::WithoutFacts(), [this](const IndexRow& row) {
        // A finished file's headers give its length; an unfinished one lasts
        // until its last write (FromRow).
        IndexRow named = row;
        RecordingCheck check;
        if (!LearnRowFacts(named, FactsDetail::Headers, check))
            return true;
        m_legacy.push_back(FromRow(named));
        return true;
    });
    return m_legacy;
}

std::vector<int> RecordingCatalog::Cameras()
{
    std::vector<int> cameras;
    m_db.Cameras(cameras);
    for (const RecordingFile& file : LegacyRows())
        cameras.push_back(file.camera);
    std::sort(cameras.begin(), cameras.end());
    cameras.erase(std::unique(cameras.begin(), cameras.end()), cameras.end());
    return cameras;
}

std::set<QDate> RecordingCatalog::DaysWithRecordings(const QDate& first, const QDate& last)
{
    std::set<QDate> days;
    const int64_t fromMs = DayStartMs(first);
    const int64_t toMs = DayStartMs(last.addDays(1));
    const auto mark = [&](int64_t startMs, int64_t endMs) {
        // Every day the stretch touches, within the range asked for.
        QDate day = DayOf(std::max(startMs, fromMs));
        const QDate lastDay = DayOf(std::max(startMs, std::min(endMs, toMs - 1)));
        for (; day.isValid() && day <= lastDay; day = day.addDays(1))
            days.insert(day);
    };
    RecordingQuery inRange;
    inRange.fromMs = fromMs;
    inRange.toMs = toMs;
    m_db.ForEachRow(inRange, [&](const IndexRow& row) {
        mark(row.startMs, row.endMs.value_or(row.startMs));
        return true;
    });
    for (const RecordingFile& file : LegacyRows())
        if (file.startMs < toMs && file.endMs >= fromMs)
            mark(file.startMs, file.endMs);
    return days;
}

std::vector<RecordingFile> RecordingCatalog::Recordings(int camera, int64_t fromMs, int64_t toMs)
{
    std::vector<RecordingFile> files;
    // Unfinished rows have no end yet: any of them that began before toMs may
    // reach into the range.
    RecordingQuery query;
    query.camera = camera;
    query.fromMs = fromMs;
    query.toMs = toMs;
    query.openEnd = RecordingQuery::OpenEnd::Reaches;
    m_db.ForEachRow(query, [&](const IndexRow& row) {
        RecordingFile file = FromRow(row);
        if (file.endMs > fromMs || file.startMs >= fromMs)
            files.push_back(std::move(file));
        return true;
    });
    for (const RecordingFile& file : LegacyRows())
        if (file.camera == camera && file.startMs < toMs && file.endMs > fromMs)
            files.push_back(file);
    std::stable_sort(files.begin(), files.end(),
                     [](const RecordingFile& a, const RecordingFile& b) { return a.startMs < b.startMs; });
    return files;
}

std::vector<TimeMark> RecordingCatalog::Snapshots(int camera, int64_t fromMs, int64_t toMs)
{
    return Marks(&CVideoDb::ForEachSnapshot, camera, fromMs, toMs);
}

std::vector<TimeMark> RecordingCatalog::Events(int camera, int64_t fromMs, int64_t toMs)
{
    return Marks(&CVideoDb::ForEachEvent, camera, fromMs, toMs);
}

std::vector<TimeMark> RecordingCatalog::Marks(MarkReader read, int camera, int64_t fromMs, int64_t toMs)
{
    std::vector<TimeMark> marks;
    MarkQuery query;
    query.camera = camera;
    query.fromMs = fromMs;
    query.toMs = toMs;
    (m_db.*read)(query, [&](const MarkRow& row) { marks.push_back(row); });
    return marks;
}
