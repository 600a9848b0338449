/*
 * Tests the video index against real SQLite files, each test working in a fresh temporary
 * directory. The directory is also set as the program directory, so the default index path points
 * into it. A test builds a file through a CVideoDb connection, either with the class's own calls
 * or with raw SQL through Exec. It then reopens the file and checks the outcome two ways: the
 * result codes of EnsureSchema or OpenVideoIndex, and direct reads of the file through QueryText.
 * Data-driven cases pair a _data method that fills a row table with a test that reads each row
 * through QFETCH.
 */
#include "index/CVideoDb.h"
#include "index/VideoIndex.h"

#include "FileBytes.h"
#include "RecordingChecks.h"
#include "TempDir.h"
#include "app/ProgramPaths.h"

#include <QDir>
#include <QTest>

#include <fstream>

namespace {

QByteArray Version()
{
    return QByteArray::number(CVideoDb::KnownSchemaVersion());
}

// An index as the versions before the schema number left it: every table,
// rows in each, user_version 0, a rollback journal.
void WriteVersion0Index(const std::string& path)
{
    CVideoDb db;
    QVERIFY(db.Open(path));
    // Exec takes several statements in one string, so the four create statements are run together
    // by concatenating them.
    QVERIFY(db.Exec(std::string(CVideoDb::kCreateSql) + CVideoDb::kCreateRecordingSql +
                    CVideoDb::kCreateSnapshotSql + CVideoDb::kCreateEventSql));
    // Id 1 is a bare video row with no recording facts; the upgrade test later expects it to read
    // back without facts.
    QVERIFY(db.InsertFileName("/r/legacy.avi"));
    QVERIFY(db.AddRecording("/r/[20240302101500]#1.avi", 1, 1000));
    // This finished recording, id 2, carries 100 frames, which olderIndexIsUpgradedWithItsRows
    // checks after the upgrade.
    QVERIFY(db.FinishRecording("/r/[20240302101500]#1.avi", 5000, 100, 4096, RecordingEnd::Clean));
    QVERIFY(db.AddSnapshot(1, 2000, "/r/[20240302101502]#1.jpg"));
    // As the versions before people were marked wrote it.
    QVERIFY(db.Exec("INSERT INTO event (camera, start_ms, end_ms, filename) "
                    "VALUES (1, 3000, 4000, '/r/[20240302101500]#1.avi');"));
    // A failing QVERIFY here returns only from this helper; the caller then goes on, and its own
    // checks on the file fail instead.
    QVERIFY(db.Close());
}

} // namespace

// Registers RecordingQuery with the meta-type system so it can be a QTest column type and be
// fetched with QFETCH.
Q_DECLARE_METATYPE(RecordingQuery)

class TestCVideoDb : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void createsIndexWithItsTables();
    void schemaShapes_data();
    void schemaShapes();
    void storesNamesByteForByte_data();
    void storesNamesByteForByte();
    void oldestFirstAndDeleteById();
    void closedConnectionRefusesWork();
    void factsFollowTheFile();
    void olderIndexIsUpgradedWithItsRows_data();
    void olderIndexIsUpgradedWithItsRows();
    void newerIndexIsNotTouched();
    void numberedIndexMissingATableIsBroken();
    void typedQueries_data();
    void typedQueries();
    void eventsKeepThePersonMark();

  private:
    // Replaced in init, which QtTest calls before every test function, so no two tests share index
    // files.
    std::unique_ptr<TempDir> m_dir;
};

void TestCVideoDb::init()
{
    m_dir = std::make_unique<TempDir>();
    // Points the program directory at the temporary directory, so VideoIndexPath resolves to
    // video.db inside it, as createsIndexWithItsTables checks.
    g_programDir = m_dir->path();
}

void TestCVideoDb::createsIndexWithItsTables()
{
    CVideoDb db;
    // On an empty directory, opening the index creates the file and its tables, and still reports
    // Opened.
    QCOMPARE(int(OpenVideoIndex(db)), int(IndexOpenResult::Opened));
    QVERIFY(db.IsOpen());
    QCOMPARE(VideoIndexPath(), m_dir->file("video.db"));
    // The schema text is kept as written, tabs included; the other tables
    // exactly as declared beside it.
    const std::string path = VideoIndexPath();
    QCOMPARE(
        QueryText(path, "SELECT sql FROM sqlite_master WHERE name='video';"),
        QByteArray("CREATE TABLE video (\tid INTEGER PRIMARY KEY,\tfilename TEXT,\ttm\tTIMESTAMP DEFAULT "
                   "CURRENT_TIMESTAMP )"));
    // SQLite stores the leading keywords in capitals.
    QCOMPARE(QueryText(path, "SELECT sql FROM sqlite_master WHERE name='indexfn';"),
             QByteArray("CREATE INDEX indexfn on video(filename)"));
    const std::pair<const char*, const char*> ours[] = {
        {"recording", CVideoDb::kCreateRecordingSql},
        {"snapshot", CVideoDb::kCreateSnapshotSql},
        {"event", CVideoDb::kCreateEventSql},
    };
    for (const auto& [table, createSql] : ours) {
        // Appends ';' to each stored statement and sorts by type descending, so the table comes
        // before its index. QueryText joins rows with '|', which the comparison removes, so the
        // result is the declared statements concatenated.
        QByteArray sql = QueryText(path, ("SELECT sql || ';' FROM sqlite_master WHERE tbl_name='" +
                                          std::string(table) + "' ORDER BY type DESC;")
                                             .c_str());
        QByteArray expected(createSql);
        // Version 2's step marks events for people.
        if (std::string(table) == "event")
            expected.replace(");CREATE INDEX", ", person INTEGER NOT NULL DEFAULT 0);CREATE INDEX");
        QCOMPARE(sql.replace("|", ""), expected);
    }
    // A new index runs in WAL mode, unlike the rollback journal of an unnumbered index.
    QCOMPARE(QueryText(path, "PRAGMA journal_mode;"), QByteArray("wal"));
    CloseVideoIndex(db);
    // CloseVideoIndex leaves the connection closed.
    QVERIFY(!db.IsOpen());
}

// An index of an earlier version (the video table alone) keeps its rows and
// gains the new tables; a table of another shape makes the file broken.
void TestCVideoDb::schemaShapes_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("result");
    // An empty setup runs no SQL, so EnsureSchema starts from a file with no tables at all.
    QTest::newRow("empty file") << QByteArray() << int(CVideoDb::SchemaResult::Ready);
    QTest::newRow("earlier version") << QByteArray(CVideoDb::kCreateSql) +
                                            "INSERT INTO video (filename) VALUES ('/r/a.avi');"
                                     << int(CVideoDb::SchemaResult::Ready);
    // For the video table, a column renamed, a column added or a key changed each counts as
    // Broken.
    QTest::newRow("video of two columns")
        << QByteArray("CREATE TABLE video (id INTEGER PRIMARY KEY, name TEXT);")
        << int(CVideoDb::SchemaResult::Broken);
    QTest::newRow("video with one more column")
        << QByteArray("CREATE TABLE video (id INTEGER PRIMARY KEY, filename TEXT, tm TIMESTAMP, x);")
        << int(CVideoDb::SchemaResult::Broken);
    QTest::newRow("video id not the key")
        << QByteArray("CREATE TABLE video (id TEXT, filename TEXT, tm TIMESTAMP);")
        << int(CVideoDb::SchemaResult::Broken);
    // A recording table that lacks the state column is Broken, not an earlier version to upgrade.
    QTest::newRow("recording without state") << QByteArray("CREATE TABLE recording (video_id INTEGER PRIMARY "
                                                           "KEY, camera, start_ms, end_ms, frames, bytes);")
                                             << int(CVideoDb::SchemaResult::Broken);
    // Unlike video, an event table with an extra column is accepted as Ready.
    QTest::newRow("event with a later column")
        << QByteArray(
               "CREATE TABLE event (id INTEGER PRIMARY KEY, camera, start_ms, end_ms, filename, score);")
        << int(CVideoDb::SchemaResult::Ready);
}

void TestCVideoDb::schemaShapes()
{
    QFETCH(QByteArray, setup);
    QFETCH(int, result);
    // Uses a file other than the index path, so EnsureSchema is tested without going through
    // OpenVideoIndex.
    const std::string path = m_dir->file("shape.db");
    {
        CVideoDb db;
        QVERIFY(db.Open(path));
        QVERIFY(setup.isEmpty() || db.Exec(setup.toStdString()));
        // The first connection is closed before the second opens, so the second sees the setup as
        // committed.
        QVERIFY(db.Close());
    }
    CVideoDb db;
    QVERIFY(db.Open(path));
    QCOMPARE(int(db.EnsureSchema()), result);
    if (result == int(CVideoDb::SchemaResult::Ready)) {
        // Ready stamps the known schema number, and writing works afterwards. In the "earlier
        // version" row the new name follows the kept one, giving "/r/a.avi|/r/b.avi".
        QCOMPARE(QueryText(path, "PRAGMA user_version;"), Version());
        QVERIFY(db.AddRecording("/r/b.avi", 2, 1000));
        QCOMPARE(QueryText(path, "SELECT filename FROM video ORDER BY id;"),
                 setup.contains("/r/a.avi") ? QByteArray("/r/a.avi|/r/b.avi") : QByteArray("/r/b.avi"));
    }
    db.Close();
}

void TestCVideoDb::storesNamesByteForByte_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("plain") << QByteArray("/home/u/rec/[20091201083015]#1.avi");
    QTest::newRow("single quote") << QByteArray("/home/o'brien/rec/[20091201083015]#2.avi");
    // This row and the quote row check that names are stored as given; the later Exec on video
    // proves no statement in the name was run.
    QTest::newRow("sql in name") << QByteArray("/tmp/x');DROP TABLE video;--#1.avi");
    QTest::newRow("chinese") << QByteArray("/srv/监控录像/[20091201083015]#1.avi");
    // Raw non-ASCII bytes, passed as they are, must come back unchanged.
    QTest::newRow("gbk bytes") << QByteArray("D:\\\xBC\xE0\xBF\xD8\\[20091201083015]#1.avi");
    // Format specifiers in a name must stay literal text.
    QTest::newRow("percent") << QByteArray("/tmp/%s%d#1.avi");
}

void TestCVideoDb::storesNamesByteForByte()
{
    QFETCH(QByteArray, name);
    CVideoDb db;
    OpenVideoIndex(db);
    AddToVideoIndex(db, name.toStdString());
    int64_t id = 0;
    std::string stored;
    // The only row in the table is the oldest, so SelectOldest returns Row and fills both id and
    // name.
    QCOMPARE(int(db.SelectOldest(id, stored)), int(CVideoDb::QueryResult::Row));
    QCOMPARE(QByteArray::fromStdString(stored), name);
    QVERIFY(db.Exec("SELECT 1 FROM video;")); // the table survived
    CloseVideoIndex(db);
}

void TestCVideoDb::oldestFirstAndDeleteById()
{
    CVideoDb db;
    OpenVideoIndex(db);
    // Duplicate names are allowed; each insert makes its own row.
    for (const char* name : {"/r/a.avi", "/r/b.avi", "/r/a.avi"})
        QVERIFY(db.InsertFileName(name));
    // Open on a connection that is already open returns true and keeps using the current file; the
    // path given is not used.
    QVERIFY(db.Open("/ignored/while/open.db")); // already open: reused

    std::vector<std::string> order;
    int64_t id = 0;
    std::string name;
    // Drains the table oldest first, deleting by id, so the two "/r/a.avi" rows go one at a time
    // in insertion order.
    while (db.SelectOldest(id, name) == CVideoDb::QueryResult::Row) {
        order.push_back(name);
        QVERIFY(db.DeleteRow(id));
    }
    QCOMPARE(order, (std::vector<std::string>{"/r/a.avi", "/r/b.avi", "/r/a.avi"}));
    // A drained table reports Empty, which is distinct from the Error of a closed connection.
    QCOMPARE(int(db.SelectOldest(id, name)), int(CVideoDb::QueryResult::Empty));
    QVERIFY(db.Close());
    // A second Close on a closed connection still succeeds.
    QVERIFY(db.Close()); // closed already: nothing to do
}

void TestCVideoDb::factsFollowTheFile()
{
    CVideoDb db;
    OpenVideoIndex(db);
    QVERIFY(db.InsertFileName("/r/legacy.avi"));
    QVERIFY(db.AddRecording("/r/a.avi", 1, 1000));
    QVERIFY(db.AddRecording("/r/b.avi", 2, 2000));
    // Ids are 1 legacy, 2 a.avi at 1000, 3 b.avi, 4 a.avi at 9000. The next line finishes id 4, so
    // id 2 stays Writing.
    QVERIFY(db.AddRecording("/r/a.avi", 1, 9000)); // the same name again: the newest row is finished
    QVERIFY(db.FinishRecording("/r/a.avi", 9500, 12, 3456, RecordingEnd::Clean));
    QVERIFY(db.FinishRecording("/r/b.avi", 2500, 10, 999, RecordingEnd::Cut));
    // FinishRecording on a name with no row still returns true.
    QVERIFY(db.FinishRecording("/r/never.avi", 1, 1, 1, RecordingEnd::Clean)); // no row: nothing to do
    // This event starts at 2100, inside recording 3's span [2000, 2500), so deleting id 3 later
    // removes it.
    QVERIFY(db.AddEvent(2, 2100, 2200, "/r/b.avi"));
    QVERIFY(db.AddSnapshot(2, 2150, "/r/[x]#2.jpg"));

    // Facts learnt from files: a legacy row gets them, a Writing row is updated,
    // a finished row and a deleted row are left alone.
    IndexRow facts;
    facts.camera = 7;
    facts.startMs = 100;
    facts.endMs = 200;
    facts.state = RecordingState::Clean;
    // Id 42 has no row, yet SetFacts still returns true.
    for (int64_t id : {1, 2, 3, 42}) {
        facts.id = id;
        QVERIFY(db.SetFacts(facts));
    }
    std::vector<IndexRow> rows;
    QVERIFY(db.ForEachRow(RecordingQuery{}, [&rows](const IndexRow& row) {
        rows.push_back(row);
        return true;
    }));
    // Three rows come from AddRecording. SetFacts on legacy id 1 adds the fourth recording row, so
    // the count on the file is also 4.
    QCOMPARE(rows.size(), size_t(4));
    QCOMPARE(rows[0].fileName, std::string("/r/legacy.avi"));
    QVERIFY(rows[0].hasFacts);
    QCOMPARE(rows[0].camera, 7);
    QCOMPARE(int(rows[1].state), int(RecordingState::Clean)); // was Writing: updated
    // An update to a Writing row takes the state and end but keeps the camera set when recording
    // began.
    QCOMPARE(rows[1].camera, 1);                              // the file's camera stays
    QCOMPARE(rows[1].endMs, std::optional<int64_t>(200));
    // Row 3 was finished as Cut at 2500 with 10 frames and 999 bytes, and SetFacts did not
    // overwrite any of it.
    QCOMPARE(int(rows[2].state), int(RecordingState::Cut)); // finished: kept
    QCOMPARE(rows[2].endMs, std::optional<int64_t>(2500));
    QCOMPARE(rows[2].frames, std::optional<int64_t>(10));
    QCOMPARE(rows[2].bytes, std::optional<int64_t>(999));
    QCOMPARE(int(rows[3].state), int(RecordingState::Clean));
    QCOMPARE(rows[3].startMs, int64_t(9000));
    QCOMPARE(rows[3].frames, std::optional<int64_t>(12));
    QCOMPARE(QueryText(VideoIndexPath(), "SELECT count(*) FROM recording;"), QByteArray("4"));

    // Deleting a recording takes its facts and the events that start in it.
    QVERIFY(db.DeleteRecording(rows[2].id));
    QCOMPARE(QueryText(VideoIndexPath(), "SELECT count(*) FROM recording;"), QByteArray("3"));
    QCOMPARE(QueryText(VideoIndexPath(), "SELECT count(*) FROM event;"), QByteArray("0"));
    QCOMPARE(QueryText(VideoIndexPath(), "SELECT filename FROM snapshot;"), QByteArray("/r/[x]#2.jpg"));
    CloseVideoIndex(db);
}

// An event table from before events were marked for people gains the mark,
// its rows unmarked; a marked event reads back marked.
void TestCVideoDb::eventsKeepThePersonMark()
{
    const std::string path = m_dir->file("events.db");
    {
        CVideoDb db;
        QVERIFY(db.Open(path));
        // An event table with no person column, holding one row.
        QVERIFY(db.Exec(
            "CREATE TABLE event (id INTEGER PRIMARY KEY, camera INTEGER NOT NULL, start_ms INTEGER NOT "
            "NULL, end_ms INTEGER NOT NULL, filename TEXT NOT NULL);"
            "INSERT INTO event (camera, start_ms, end_ms, filename) VALUES (1, 1000, 2000, '/r/a.avi');"));
        QVERIFY(db.Close());
    }
    CVideoDb db;
    QVERIFY(db.Open(path));
    // EnsureSchema adds the person column, and the existing row reads back unmarked.
    QCOMPARE(int(db.EnsureSchema()), int(CVideoDb::SchemaResult::Ready));
    QVERIFY(db.AddEvent(1, 3000, 4000, "/r/a.avi", true));
    QVERIFY(db.AddEvent(1, 5000, 6000, "/r/a.avi", false));
    std::vector<std::pair<int64_t, bool>> seen;
    // An empty MarkQuery visits every event; here they come back in start order: 1000, 3000, 5000.
    QVERIFY(db.ForEachEvent({}, [&](const MarkRow& row) { seen.push_back({row.startMs, row.person}); }));
    const std::vector<std::pair<int64_t, bool>> expected{{1000, false}, {3000, true}, {5000, false}};
    QCOMPARE(seen, expected);
    // A snapshot is never a person's.
    QVERIFY(db.AddSnapshot(1, 7000, "/r/s.jpg"));
    // QVERIFY inside the lambda returns only from the lambda, but QtTest still records the
    // failure.
    QVERIFY(db.ForEachSnapshot({}, [](const MarkRow& row) { QVERIFY(!row.person); }));
    // After the upgrade, the file reports the known schema number.
    QCOMPARE(db.SchemaVersion(), CVideoDb::KnownSchemaVersion());
    db.Close();
}

void TestCVideoDb::closedConnectionRefusesWork()
{
    // Never opened; each call below must refuse rather than touch a file.
    CVideoDb db;
    int64_t id = 0;
    std::string name;
    QVERIFY(!db.Exec("SELECT 1;"));
    QVERIFY(!db.InsertFileName("/r/a.avi"));
    QCOMPARE(int(db.SelectOldest(id, name)), int(CVideoDb::QueryResult::Error));
    // Open fails when the parent directory does not exist, and the connection stays closed.
    QVERIFY(!db.Open(m_dir->file("missing/dir/video.db")));
    QVERIFY(!db.IsOpen());
}

void TestCVideoDb::olderIndexIsUpgradedWithItsRows_data()
{
    QTest::addColumn<bool>("videoOnly"); // the first versions: the video table alone
    QTest::newRow("every table") << false;
    QTest::newRow("video table alone") << true;
}

// An index without a schema number gets this version's, and keeps every row.
void TestCVideoDb::olderIndexIsUpgradedWithItsRows()
{
    QFETCH(bool, videoOnly);
    const std::string path = VideoIndexPath();
    if (videoOnly) {
        CVideoDb old;
        QVERIFY(old.Open(path));
        QVERIFY(old.Exec(std::string(CVideoDb::kCreateSql) +
                         "INSERT INTO video (filename) VALUES ('/r/a.avi');"));
        QVERIFY(old.Close());
    } else {
        WriteVersion0Index(path);
    }
    // Both setups start unnumbered, at user_version 0.
    QCOMPARE(QueryText(path, "PRAGMA user_version;"), QByteArray("0"));
    // Ids and names are joined, for example "1/r/a.avi", so the check after the upgrade proves ids
    // were kept, not only names.
    const QByteArray before = QueryText(path, "SELECT id || filename FROM video ORDER BY id;");

    CVideoDb db;
    QCOMPARE(int(OpenVideoIndex(db, path)), int(IndexOpenResult::Opened));
    QCOMPARE(QueryText(path, "PRAGMA user_version;"), Version());
    QCOMPARE(QueryText(path, "SELECT id || filename FROM video ORDER BY id;"), before);
    if (!videoOnly) {
        // IndexedRecordings reads the file by path: the legacy row without facts and the finished
        // recording with its 100 frames.
        const std::vector<IndexRow> rows = IndexedRecordings(path);
        QCOMPARE(rows.size(), size_t(2));
        QVERIFY(!rows[0].hasFacts);
        QCOMPARE(rows[1].frames, std::optional<int64_t>(100));
        QCOMPARE(QueryText(path, "SELECT taken_ms FROM snapshot;"), QByteArray("2000"));
        QCOMPARE(QueryText(path, "SELECT start_ms || ' ' || end_ms FROM event;"), QByteArray("3000 4000"));
    }
    QVERIFY(db.AddRecording("/r/new.avi", 2, 9000));
    CloseVideoIndex(db);
    // Opened again: nothing more to do.
    QCOMPARE(int(OpenVideoIndex(db, path)), int(IndexOpenResult::Opened));
    QCOMPARE(QueryText(path, "PRAGMA user_version;"), Version());
    CloseVideoIndex(db);
}

// A later version's index: this version does not know its tables and must not
// write into them. It is left byte for byte as it was, under a name that says
// why, and this version goes on with an index of its own.
void TestCVideoDb::newerIndexIsNotTouched()
{
    const std::string path = VideoIndexPath();
    WriteVersion0Index(path);
    {
        CVideoDb later;
        QVERIFY(later.Open(path));
        // Raising user_version one past the known number marks the file as a later version's
        // index.
        QVERIFY(later.Exec("ALTER TABLE event ADD COLUMN person INTEGER;"
                           "PRAGMA user_version = " +
                           std::to_string(CVideoDb::KnownSchemaVersion() + 1) + ";"));
        QVERIFY(later.Close());
    }
    const QByteArray bytes = ReadFileBytes(path);
    QVERIFY(!bytes.isEmpty());
    {
        CVideoDb db;
        QVERIFY(db.Open(path));
        // EnsureSchema reports Newer, and the byte comparison after it shows that opening and
        // closing wrote nothing.
        QCOMPARE(int(db.EnsureSchema()), int(CVideoDb::SchemaResult::Newer));
        QVERIFY(db.Close());
    }
    QCOMPARE(ReadFileBytes(path), bytes);

    CVideoDb db;
    // OpenVideoIndex moves the newer file aside as exactly one video.db.newer-* file, with the
    // same bytes, and starts an empty index at the usual path with the known number.
    QCOMPARE(int(OpenVideoIndex(db, path)), int(IndexOpenResult::Recovered));
    const QStringList aside =
        QDir(QString::fromStdString(m_dir->path())).entryList({"video.db.newer-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(ReadFileBytes(m_dir->file(aside[0].toStdString())), bytes);
    QCOMPARE(QueryText(path, "PRAGMA user_version;"), Version());
    QCOMPARE(QueryText(path, "SELECT count(*) FROM video;"), QByteArray("0"));
    QVERIFY(db.AddEvent(1, 1, 2, "/r/x.avi"));
    CloseVideoIndex(db);
}

// Once numbered, the tables are known by the number: one gone is damage, not
// an earlier version's index.
void TestCVideoDb::numberedIndexMissingATableIsBroken()
{
    const std::string path = VideoIndexPath();
    CVideoDb db;
    // A fresh index is created and numbered before one of its tables is dropped.
    QCOMPARE(int(OpenVideoIndex(db, path)), int(IndexOpenResult::Opened));
    QVERIFY(db.Exec("DROP TABLE snapshot;"));
    QVERIFY(db.Close());
    QVERIFY(db.Open(path));
    // The same shape that is Ready when unnumbered is Broken once user_version is set; the number
    // alone decides.
    QCOMPARE(int(db.EnsureSchema()), int(CVideoDb::SchemaResult::Broken));
    QVERIFY(db.Close());
}

void TestCVideoDb::typedQueries_data()
{
    // Rows (ids): 1 legacy, no facts; 2 camera 1 [1000, 2000) clean; 3 camera 2
    // [1500, 3000) cut; 4 camera 1 from 2500, still writing; 5 camera 1
    // [5000, 6000) clean.
    QTest::addColumn<RecordingQuery>("query");
    QTest::addColumn<QList<qlonglong>>("ids");
    // One query is reused, and reset with RecordingQuery{} between groups, so no filter carries
    // over into an unrelated row.
    RecordingQuery q;
    QTest::newRow("all") << q << QList<qlonglong>{1, 2, 3, 4, 5};
    QTest::newRow("without facts") << RecordingQuery::WithoutFacts() << QList<qlonglong>{1};
    // Unchecked picks the legacy row and the row still Writing; Finished in the next row picks
    // every row except the one still Writing.
    QTest::newRow("unchecked") << RecordingQuery::Unchecked() << QList<qlonglong>{1, 4};
    QTest::newRow("finished") << RecordingQuery::Finished() << QList<qlonglong>{1, 2, 3, 5};
    q = RecordingQuery{};
    q.camera = 1;
    QTest::newRow("camera 1") << q << QList<qlonglong>{2, 4, 5};
    q.fromMs = 2000;
    q.toMs = 5000;
    // The range is half-open. Id 2 ends at 2000, which counts as overlap. Id 4 has no end, so it
    // is placed at its start of 2500. Id 5 starts at 5000 and is left out.
    QTest::newRow("camera 1 in [2000, 5000), open end at start") << q << QList<qlonglong>{2, 4};
    q.fromMs = 2600;
    // From 2600, id 4's start of 2500 is before the range and id 2 ended at 2000, so nothing
    // matches.
    QTest::newRow("open end at its start is before the range") << q << QList<qlonglong>{};
    q.openEnd = RecordingQuery::OpenEnd::Reaches;
    // With Reaches, an open end stretches forward into the range, so id 4 matches again.
    QTest::newRow("open end reaches the range") << q << QList<qlonglong>{4};
    q = RecordingQuery{};
    q.fromMs = 1999;
    q.toMs = 2000;
    // [1999, 2000) takes id 2, ending at 2000, and id 3, spanning [1500, 3000). Id 4 starts at
    // 2500, after the range.
    QTest::newRow("ends at the range's start: overlaps") << q << QList<qlonglong>{2, 3};
    q = RecordingQuery{};
    q.facts = RecordingQuery::Facts::FinishedWithFacts;
    q.endedBeforeMs = 3000;
    // FinishedWithFacts drops the legacy row. The bound is strict: id 3, ending at 3000, is left
    // out, and so is id 5, ending at 6000.
    QTest::newRow("finished, ended before 3000") << q << QList<qlonglong>{2};
    q = RecordingQuery{};
    q.limit = 0;
    // A limit of 0 returns no rows at all.
    QTest::newRow("none") << q << QList<qlonglong>{};
}

void TestCVideoDb::typedQueries()
{
    QFETCH(RecordingQuery, query);
    QFETCH(QList<qlonglong>, ids);
    CVideoDb db;
    OpenVideoIndex(db);
    QVERIFY(db.InsertFileName("/r/legacy.avi"));
    // Builds ids 2 to 5 to match the table described in the _data method; id 4 is never finished.
    QVERIFY(db.AddRecording("/r/2.avi", 1, 1000));
    QVERIFY(db.FinishRecording("/r/2.avi", 2000, 25, 1, RecordingEnd::Clean));
    QVERIFY(db.AddRecording("/r/3.avi", 2, 1500));
    QVERIFY(db.FinishRecording("/r/3.avi", 3000, 25, 1, RecordingEnd::Cut));
    QVERIFY(db.AddRecording("/r/4.avi", 1, 2500));
    QVERIFY(db.AddRecording("/r/5.avi", 1, 5000));
    QVERIFY(db.FinishRecording("/r/5.avi", 6000, 25, 1, RecordingEnd::Clean));
    QList<qlonglong> found;
    // The callback returns true to go on to the next row.
    QVERIFY(db.ForEachRow(query, [&found](const IndexRow& row) {
        found.push_back(row.id);
        return true;
    }));
    QCOMPARE(found, ids);

    // Marks by camera and time: a snapshot is a moment, an event a stretch.
    QVERIFY(db.AddSnapshot(1, 1000, "/r/a.jpg"));
    // This snapshot is on camera 2, so the camera-1 query skips it.
    QVERIFY(db.AddSnapshot(2, 1500, "/r/b.jpg"));
    QVERIFY(db.AddEvent(1, 900, 1100, "/r/2.avi"));
    // This event starts at 3000, equal to toMs, so the half-open range excludes it. The event
    // [900, 1100) overlaps and is included.
    QVERIFY(db.AddEvent(1, 3000, 3100, "/r/4.avi"));
    MarkQuery marks;
    marks.camera = 1;
    marks.fromMs = 1000;
    marks.toMs = 3000;
    std::vector<std::string> names;
    const auto collect = [&names](const MarkRow& row) { names.push_back(row.fileName); };
    QVERIFY(db.ForEachSnapshot(marks, collect));
    QVERIFY(db.ForEachEvent(marks, collect));
    // Snapshots are collected before events because of the call order. The snapshot at 1000
    // counts, since fromMs is inclusive.
    QCOMPARE(names, (std::vector<std::string>{"/r/a.jpg", "/r/2.avi"}));
    CloseVideoIndex(db);
}

// Runs the tests without a GUI application. The moc include that follows is needed because this
// file defines a Q_OBJECT class.
QTEST_GUILESS_MAIN(TestCVideoDb)
#include "TestCVideoDb.moc"
