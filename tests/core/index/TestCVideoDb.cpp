#include "index/CVideoDb.h"
#include "index/VideoIndex.h"

#include "RecordingChecks.h"
#include "TempDir.h"
#include "app/ProgramPaths.h"

#include <QTest>

#include <fstream>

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
    void eventsKeepThePersonMark();

  private:
    std::unique_ptr<TempDir> m_dir;
};

void TestCVideoDb::init()
{
    m_dir = std::make_unique<TempDir>();
    g_programDir = m_dir->path();
}

void TestCVideoDb::createsIndexWithItsTables()
{
    CVideoDb db;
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
        QByteArray sql = QueryText(path, ("SELECT sql || ';' FROM sqlite_master WHERE tbl_name='" +
                                          std::string(table) + "' ORDER BY type DESC;")
                                             .c_str());
        QCOMPARE(sql.replace("|", ""), QByteArray(createSql));
    }
    QCOMPARE(QueryText(path, "PRAGMA journal_mode;"), QByteArray("wal"));
    CloseVideoIndex(db);
    QVERIFY(!db.IsOpen());
}

// An index of an earlier version (the video table alone) keeps its rows and
// gains the new tables; a table of another shape makes the file broken.
void TestCVideoDb::schemaShapes_data()
{
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<int>("result");
    QTest::newRow("empty file") << QByteArray() << int(CVideoDb::SchemaResult::Ready);
    QTest::newRow("earlier version") << QByteArray(CVideoDb::kCreateSql) +
                                            "INSERT INTO video (filename) VALUES ('/r/a.avi');"
                                     << int(CVideoDb::SchemaResult::Ready);
    QTest::newRow("video of two columns")
        << QByteArray("CREATE TABLE video (id INTEGER PRIMARY KEY, name TEXT);")
        << int(CVideoDb::SchemaResult::Broken);
    QTest::newRow("video with one more column")
        << QByteArray("CREATE TABLE video (id INTEGER PRIMARY KEY, filename TEXT, tm TIMESTAMP, x);")
        << int(CVideoDb::SchemaResult::Broken);
    QTest::newRow("video id not the key")
        << QByteArray("CREATE TABLE video (id TEXT, filename TEXT, tm TIMESTAMP);")
        << int(CVideoDb::SchemaResult::Broken);
    QTest::newRow("recording without state") << QByteArray("CREATE TABLE recording (video_id INTEGER PRIMARY "
                                                           "KEY, camera, start_ms, end_ms, frames, bytes);")
                                             << int(CVideoDb::SchemaResult::Broken);
    QTest::newRow("event with a later column")
        << QByteArray(
               "CREATE TABLE event (id INTEGER PRIMARY KEY, camera, start_ms, end_ms, filename, score);")
        << int(CVideoDb::SchemaResult::Ready);
}

void TestCVideoDb::schemaShapes()
{
    QFETCH(QByteArray, setup);
    QFETCH(int, result);
    const std::string path = m_dir->file("shape.db");
    {
        CVideoDb db;
        QVERIFY(db.Open(path));
        QVERIFY(setup.isEmpty() || db.Exec(setup.toStdString()));
        QVERIFY(db.Close());
    }
    CVideoDb db;
    QVERIFY(db.Open(path));
    QCOMPARE(int(db.EnsureSchema()), result);
    if (result == int(CVideoDb::SchemaResult::Ready)) {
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
    QTest::newRow("sql in name") << QByteArray("/tmp/x');DROP TABLE video;--#1.avi");
    QTest::newRow("chinese") << QByteArray("/srv/监控录像/[20091201083015]#1.avi");
    QTest::newRow("gbk bytes") << QByteArray("D:\\\xBC\xE0\xBF\xD8\\[20091201083015]#1.avi");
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
    QCOMPARE(int(db.SelectOldest(id, stored)), int(CVideoDb::QueryResult::Row));
    QCOMPARE(QByteArray::fromStdString(stored), name);
    QVERIFY(db.Exec("SELECT 1 FROM video;")); // the table survived
    CloseVideoIndex(db);
}

void TestCVideoDb::oldestFirstAndDeleteById()
{
    CVideoDb db;
    OpenVideoIndex(db);
    for (const char* name : {"/r/a.avi", "/r/b.avi", "/r/a.avi"})
        QVERIFY(db.InsertFileName(name));
    QVERIFY(db.Open("/ignored/while/open.db")); // already open: reused

    std::vector<std::string> order;
    int64_t id = 0;
    std::string name;
    while (db.SelectOldest(id, name) == CVideoDb::QueryResult::Row) {
        order.push_back(name);
        QVERIFY(db.DeleteRow(id));
    }
    QCOMPARE(order, (std::vector<std::string>{"/r/a.avi", "/r/b.avi", "/r/a.avi"}));
    QCOMPARE(int(db.SelectOldest(id, name)), int(CVideoDb::QueryResult::Empty));
    QVERIFY(db.Close());
    QVERIFY(db.Close()); // closed already: nothing to do
}

void TestCVideoDb::factsFollowTheFile()
{
    CVideoDb db;
    OpenVideoIndex(db);
    QVERIFY(db.InsertFileName("/r/legacy.avi"));
    QVERIFY(db.AddRecording("/r/a.avi", 1, 1000));
    QVERIFY(db.AddRecording("/r/b.avi", 2, 2000));
    QVERIFY(db.AddRecording("/r/a.avi", 1, 9000)); // the same name again: the newest row is finished
    QVERIFY(db.FinishRecording("/r/a.avi", 9500, 12, 3456, RecordingEnd::Clean));
    QVERIFY(db.FinishRecording("/r/b.avi", 2500, 10, 999, RecordingEnd::Cut));
    QVERIFY(db.FinishRecording("/r/never.avi", 1, 1, 1, RecordingEnd::Clean)); // no row: nothing to do
    QVERIFY(db.AddEvent(2, 2100, 2200, "/r/b.avi"));
    QVERIFY(db.AddSnapshot(2, 2150, "/r/[x]#2.jpg"));

    // Facts learnt from files: a legacy row gets them, a Writing row is updated,
    // a finished row and a deleted row are left alone.
    IndexRow facts;
    facts.camera = 7;
    facts.startMs = 100;
    facts.endMs = 200;
    facts.state = RecordingState::Clean;
    for (int64_t id : {1, 2, 3, 42}) {
        facts.id = id;
        QVERIFY(db.SetFacts(facts));
    }
    std::vector<IndexRow> rows;
    QVERIFY(db.ForEachRow("", [&rows](const IndexRow& row) {
        rows.push_back(row);
        return true;
    }));
    QCOMPARE(rows.size(), size_t(4));
    QCOMPARE(rows[0].fileName, std::string("/r/legacy.avi"));
    QVERIFY(rows[0].hasFacts);
    QCOMPARE(rows[0].camera, 7);
    QCOMPARE(int(rows[1].state), int(RecordingState::Clean)); // was Writing: updated
    QCOMPARE(rows[1].camera, 1);                              // the file's camera stays
    QCOMPARE(rows[1].endMs, std::optional<int64_t>(200));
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
        QVERIFY(db.Exec(
            "CREATE TABLE event (id INTEGER PRIMARY KEY, camera INTEGER NOT NULL, start_ms INTEGER NOT "
            "NULL, end_ms INTEGER NOT NULL, filename TEXT NOT NULL);"
            "INSERT INTO event (camera, start_ms, end_ms, filename) VALUES (1, 1000, 2000, '/r/a.avi');"));
        QVERIFY(db.Close());
    }
    CVideoDb db;
    QVERIFY(db.Open(path));
    QCOMPARE(int(db.EnsureSchema()), int(CVideoDb::SchemaResult::Ready));
    QVERIFY(db.AddEvent(1, 3000, 4000, "/r/a.avi", true));
    QVERIFY(db.AddEvent(1, 5000, 6000, "/r/a.avi", false));
    std::vector<std::pair<int64_t, bool>> seen;
    QVERIFY(db.ForEachEvent("", [&](const MarkRow& row) { seen.push_back({row.startMs, row.person}); }));
    const std::vector<std::pair<int64_t, bool>> expected{{1000, false}, {3000, true}, {5000, false}};
    QCOMPARE(seen, expected);
    // A snapshot is never a person's.
    QVERIFY(db.AddSnapshot(1, 7000, "/r/s.jpg"));
    QVERIFY(db.ForEachSnapshot("", [](const MarkRow& row) { QVERIFY(!row.person); }));
    db.Close();
}

void TestCVideoDb::closedConnectionRefusesWork()
{
    CVideoDb db;
    int64_t id = 0;
    std::string name;
    QVERIFY(!db.Exec("SELECT 1;"));
    QVERIFY(!db.InsertFileName("/r/a.avi"));
    QCOMPARE(int(db.SelectOldest(id, name)), int(CVideoDb::QueryResult::Error));
    QVERIFY(!db.Open(m_dir->file("missing/dir/video.db")));
    QVERIFY(!db.IsOpen());
}

QTEST_GUILESS_MAIN(TestCVideoDb)
#include "TestCVideoDb.moc"
