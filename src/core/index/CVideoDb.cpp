/*
 * Keeps the recordings index in an SQLite file: it opens a connection, brings its tables to the
 * known schema version, and writes and reads rows about video files, their recording facts,
 * snapshots and events. Each statement goes through the scoped Statement helper, with values bound
 * from Param lists or a Conditions list. Every failure passes through Check into m_lastError, and
 * EnsureSchema and Upgrade turn that code into a SchemaResult via Classify. EnsureSchema runs once
 * after opening and before any write: it reads user_version, switches to WAL, runs a quick check
 * and judges the table shapes, then Upgrade adds missing tables and steps in one immediate
 * transaction. Queries step through rows in order and hand each one to a visitor callback.
 */
#include "index/CVideoDb.h"

#include "index/SqliteError.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A prepared statement, finalised with the scope.
struct Statement
{
    // Stays null when preparing fails; sqlite3_finalize on a null pointer does nothing, so the
    // destructor needs no test.
    sqlite3_stmt* stmt = nullptr;
    // Every user tests this before stepping, so a failed prepare is reported with its own code.
    int prepareRc = SQLITE_MISUSE;
    Statement(sqlite3* db, const char* sql) { prepareRc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    void Text(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the temporary string may go before the
        // step; the explicit length keeps bytes after any NUL.
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void Int(int index, int64_t value) { sqlite3_bind_int64(stmt, index, value); }
};

} // namespace

// A bound value: an integer, text (its bytes as given) or NULL.
struct CVideoDb::Param
{
    enum class Kind
    {
        Int,
        Text,
        Null,
    };
    Kind kind;
    int64_t number = 0;
    std::string text;
    // The constructors are implicit, so brace lists such as {fileName} or {id, camera} become
    // Param lists at the call.
    Param(int64_t value) : kind(Kind::Int), number(value) {}
    Param(int value) : kind(Kind::Int), number(value) {}
    Param(std::string value) : kind(Kind::Text), text(std::move(value)) {}
    // Takes StateName's result, which is bound as text.
    Param(const char* value) : kind(Kind::Text), text(value) {}
    // An empty optional becomes Null, which Write leaves unbound, so the column gets NULL.
    Param(const std::optional<int64_t>& value)
        : kind(value ? Kind::Int : Kind::Null), number(value.value_or(0))
    {
    }
};

namespace {

// Tells a NULL column apart from a stored 0, which sqlite3_column_int64 alone cannot do.
std::optional<int64_t> OptionalColumn(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(stmt, column);
}

std::string TextColumn(sqlite3_stmt* stmt, int column)
{
    // The text is fetched before its length so that the byte count is that of this text form; a
    // NULL column gives an empty string.
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return std::string(text ? reinterpret_cast<const char*>(text) : "",
                       static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

// Any name other than clean or cut reads as Writing.
RecordingState StateFromName(const std::string& name)
{
    if (name == "clean")
        return RecordingState::Clean;
    if (name == "cut")
        return RecordingState::Cut;
    return RecordingState::Writing;
}

struct TableShape
{
    const char* name;
    const char* createSql;
    std::vector<const char*> columns;
    bool exact; // the legacy table keeps exactly its columns; ours may gain some
};

// The order here is the order of checking and thus the order of the CREATE statements collected in
// missing.
const std::vector<TableShape>& Tables()
{
    static const std::vector<TableShape> tables{
        {"video", CVideoDb::kCreateSql, {"id", "filename", "tm"}, true},
        {"recording",
         CVideoDb::kCreateRecordingSql,
         {"video_id", "camera", "start_ms", "end_ms", "frames", "bytes", "state"},
         false},
        {"snapshot", CVideoDb::kCreateSnapshotSql, {"id", "camera", "taken_ms", "filename"}, false},
        {"event", CVideoDb::kCreateEventSql, {"id", "camera", "start_ms", "end_ms", "filename"}, false},
    };
    return tables;
}

// Refused and Other both end up as Failed.
CVideoDb::SchemaResult Classify(int rc)
{
    switch (ClassifySqliteError(rc)) {
    case SqliteFailure::Busy:
        return CVideoDb::SchemaResult::Busy;
    case SqliteFailure::Broken:
        return CVideoDb::SchemaResult::Broken;
    case SqliteFailure::Refused:
    case SqliteFailure::Other:
        break;
    }
    return CVideoDb::SchemaResult::Failed;
}

// The steps that bring an index to this program's tables. Step n takes a
// database from user_version n - 1 to n, in one transaction with the new
// number. Version 0 is every database made before the number: its tables are
// checked by their shape and the missing ones created first (a new file is
// such a database with no table). A release that changes the tables appends
// one step and never edits a released one, for example
//     "ALTER TABLE event ADD COLUMN person INTEGER NOT NULL DEFAULT 0;",
// and reads the new column only where the version says it is there.
const std::vector<const char*>& SchemaSteps()
{
    static const std::vector<const char*> steps{
        // 1: the tables of version 0 as they are; from now on they carry their number.
        "",
        // 2: events in which a person was seen are marked; every older event is not.
        "ALTER TABLE event ADD COLUMN person INTEGER NOT NULL DEFAULT 0;",
    };
    return steps;
}

} // namespace

// The version equals the number of steps: with the two steps below it is 2, and appending one
// makes it 3.
int CVideoDb::KnownSchemaVersion()
{
    return static_cast<int>(SchemaSteps().size());
}

// Writing, and any value the switch does not name, give "writing".
const char* StateName(RecordingState state)
{
    switch (state) {
    case RecordingState::Clean:
        return "clean";
    case RecordingState::Cut:
        return "cut";
    case RecordingState::Writing:
        break;
    }
    return "writing";
}

// The connection's extended code is kept, so callers can tell, say, a CHECK failure on state from
// other constraint errors; when the connection reports OK, rc itself is kept.
bool CVideoDb::Check(int rc, int expected)
{
    if (rc == expected)
        return true;
    m_lastError = m_db ? sqlite3_extended_errcode(m_db) : rc;
    if (m_lastError == SQLITE_OK)
        m_lastError = rc;
    return false;
}

bool CVideoDb::Open(const std::string& path)
{
    return OpenWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool CVideoDb::OpenReadOnly(const std::string& path)
{
    return OpenWith(path, SQLITE_OPEN_READONLY);
}

bool CVideoDb::OpenWith(const std::string& path, int flags)
{
    // The flags are ignored when a connection is already open.
    if (m_db)
        return true;
    // Paths are UTF-8 already; SQLite takes them as they are.
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed and cleared to
    // keep IsOpen false.
    if (rc != SQLITE_OK) {
        m_lastError = rc;
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Short: a lock held elsewhere is waited out by retrying later, not here.
    sqlite3_busy_timeout(m_db, 100);
    return true;
}

bool CVideoDb::Exec(const std::string& sql)
{
    if (!m_db) {
        m_lastError = SQLITE_MISUSE;
        return false;
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    // The message is freed unread; only the code is kept, through Check.
    sqlite3_free(error);
    return Check(rc, SQLITE_OK);
}

bool CVideoDb::Close()
{
    if (!m_db)
        return true;
    // On refusal m_db is not cleared, so IsOpen stays true and Close can be called again.
    if (sqlite3_close(m_db) != SQLITE_OK)
        return false;
    m_db = nullptr;
    return true;
}

int CVideoDb::SchemaVersion()
{
    if (!m_db) {
        Check(SQLITE_MISUSE, SQLITE_OK);
        return -1;
    }
    Statement s(m_db, "PRAGMA user_version;");
    // A failed prepare is treated like a failed step and reaches Check the same way.
    const int rc = s.prepareRc == SQLITE_OK ? sqlite3_step(s.stmt) : s.prepareRc;
    if (rc != SQLITE_ROW) {
        Check(rc, SQLITE_ROW);
        return -1;
    }
    return sqlite3_column_int(s.stmt, 0);
}

CVideoDb::SchemaResult CVideoDb::EnsureSchema()
{
    if (!m_db)
        return SchemaResult::Failed;
    // Read before anything is written: a later version's file stays as it is.
    // A file that is no database fails here.
    const int version = SchemaVersion();
    if (version < 0)
        return Classify(m_lastError);
    // For example, a file at version 3 when this program knows 2 is Newer and nothing has been
    // written to it.
    if (version > KnownSchemaVersion())
        return SchemaResult::Newer;
    // The journal mode answers with a row.
    {
        // Setting WAL writes to the file, which is why it comes only after the Newer test.
        Statement wal(m_db, "PRAGMA journal_mode=WAL;");
        if (wal.prepareRc != SQLITE_OK || sqlite3_step(wal.stmt) != SQLITE_ROW) {
            // Check stores the connection's own extended code when it has one, else SQLITE_ERROR.
            Check(SQLITE_ERROR, SQLITE_OK);
            return Classify(m_lastError);
        }
    }
    {
        // With a limit of 1 a single row comes back: "ok", or the first problem found.
        Statement check(m_db, "PRAGMA quick_check(1);");
        const int rc = check.prepareRc == SQLITE_OK ? sqlite3_step(check.stmt) : check.prepareRc;
        if (rc != SQLITE_ROW) {
            Check(rc, SQLITE_ROW);
            return Classify(m_lastError);
        }
        if (TextColumn(check.stmt, 0) != "ok")
            return SchemaResult::Broken;
    }
    // Only an unnumbered database is judged by its tables' shape; a numbered
    // one has every table of its version (one gone is damage), and its steps
    // say what else it has.
    std::string missing;
    // A numbered database only has its missing tables noted, without any shape test.
    const SchemaResult shapes = CheckShapes(version == 0, missing);
    if (shapes != SchemaResult::Ready)
        return shapes;
    if (version > 0 && !missing.empty())
        return SchemaResult::Broken;
    if (version == KnownSchemaVersion())
        return SchemaResult::Ready;
    // Upgrade reads the version again under the write lock.
    return Upgrade(version, missing);
}

CVideoDb::SchemaResult CVideoDb::CheckShapes(bool judgeShapes, std::string& missing)
{
    for (const TableShape& table : Tables()) {
        // Table names come only from Tables(). A missing table gives table_info no rows, which is
        // how it is found.
        Statement info(m_db, (std::string("PRAGMA table_info(") + table.name + ");").c_str());
        if (info.prepareRc != SQLITE_OK) {
            Check(info.prepareRc, SQLITE_OK);
            return Classify(m_lastError);
        }
        std::vector<std::string> columns;
        bool idIsKey = false;
        int rc;
        while ((rc = sqlite3_step(info.stmt)) == SQLITE_ROW) {
            columns.push_back(TextColumn(info.stmt, 1));
            // The legacy rule: ids are the rowid, ascending with age.
            if (columns.back() == "id" && sqlite3_column_int(info.stmt, 5) == 1 &&
                strcasecmp(TextColumn(info.stmt, 2).c_str(), "INTEGER") == 0)
                idIsKey = true;
        }
        if (rc != SQLITE_DONE) {
            Check(rc, SQLITE_DONE);
            return Classify(m_lastError);
        }
        // A new file has all four tables empty, so missing ends up holding all four CREATE
        // statements.
        if (columns.empty()) {
            missing += table.createSql;
            continue;
        }
        if (!judgeShapes)
            continue;
        // Extra columns pass for non-exact tables, so an event table that has gained person is
        // accepted.
        for (const char* column : table.columns) {
            bool found = false;
            for (const std::string& have : columns)
                found = found || have == column;
            if (!found)
                return SchemaResult::Broken;
        }
        // video must have exactly id, filename and tm, with id the INTEGER key.
        if (table.exact && (columns.size() != table.columns.size() || !idIsKey))
            return SchemaResult::Broken;
    }
    return SchemaResult::Ready;
}

CVideoDb::SchemaResult CVideoDb::Upgrade(int from, const std::string& missing)
{
    // Rolls back whatever the transaction did and classifies the error that caused the failure.
    const auto fail = [this] {
        const int error = m_lastError;
        Rollback();
        m_lastError = error;
        return Classify(error);
    };
    // BEGIN IMMEDIATE takes the write lock now; a lock held elsewhere longer than the busy timeout
    // ends as Busy.
    if (!Begin())
        return fail();
    // Another program may have upgraded it since the version was read.
    const int version = SchemaVersion();
    if (version < 0)
        return fail();
    // Another connection changed the version: a higher one is Newer; otherwise Busy, so the caller
    // retries and EnsureSchema reads the file afresh.
    if (version != from) {
        Rollback();
        return version > KnownSchemaVersion() ? SchemaResult::Newer : SchemaResult::Busy;
    }
    std::string sql = version == 0 ? missing : std::string();
    const std::vector<const char*>& steps = SchemaSteps();
    for (size_t step = size_t(version); step < steps.size(); ++step)
        sql += steps[step];
    sql += "PRAGMA user_version = " + std::to_string(KnownSchemaVersion()) + ";";
    // All statements run in one Exec; if any fails, the rollback removes the new tables and the
    // version together.
    if (!Exec(sql) || !Commit())
        return fail();
    return SchemaResult::Ready;
}

bool CVideoDb::Begin()
{
    return Exec("BEGIN IMMEDIATE;");
}

bool CVideoDb::Commit()
{
    return Exec("COMMIT;");
}

void CVideoDb::Rollback()
{
    // Rolls back only while a transaction is open; the result is ignored and m_lastError is not
    // touched, so the caller's error stays.
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
}

bool CVideoDb::Write(const char* sql, const std::vector<Param>& params)
{
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    Statement s(m_db, sql);
    if (!Check(s.prepareRc, SQLITE_OK))
        return false;
    // Parameters are bound by position from 1; a Null skips its position but still advances it.
    int index = 1;
    for (const Param& p : params) {
        if (p.kind == Param::Kind::Int)
            s.Int(index, p.number);
        else if (p.kind == Param::Kind::Text)
            s.Text(index, p.text);
        ++index; // unbound parameters are NULL
    }
    // Only DONE counts as success, so a statement that yields a row is reported as a failure.
    return Check(sqlite3_step(s.stmt), SQLITE_DONE);
}

bool CVideoDb::InsertFileName(const std::string& fileName)
{
    return Write("INSERT INTO video (filename) VALUES(?);", {fileName});
}

CVideoDb::QueryResult CVideoDb::SelectOldest(int64_t& id, std::string& fileName)
{
    if (!m_db)
        return QueryResult::Error;
    // Ids ascend with creation, so the smallest id is the oldest file.
    Statement s(m_db, "SELECT id,filename FROM video ORDER BY id ASC LIMIT 1;");
    if (!Check(s.prepareRc, SQLITE_OK))
        return QueryResult::Error;
    const int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_DONE)
        return QueryResult::Empty;
    if (!Check(rc, SQLITE_ROW))
        return QueryResult::Error;
    id = sqlite3_column_int64(s.stmt, 0);
    fileName = TextColumn(s.stmt, 1);
    return QueryResult::Row;
}

bool CVideoDb::DeleteRow(int64_t id)
{
    return Write("DELETE FROM video WHERE id=?;", {id});
}

bool CVideoDb::AddRecording(const std::string& fileName, int camera, int64_t startMs)
{
    // The && skips the facts insert when the video insert fails; last_insert_rowid right after it
    // gives the new row's id.
    return InsertFileName(fileName) &&
           Write("INSERT INTO recording (video_id, camera, start_ms, state) VALUES (?, ?, ?, 'writing');",
                 {static_cast<int64_t>(sqlite3_last_insert_rowid(m_db)), camera, startMs});
}

bool CVideoDb::FinishRecording(const std::string& fileName, int64_t endMs, int64_t frames, int64_t bytes,
                               RecordingEnd end)
{
    // File names may repeat, so the subquery picks the newest row of that name; when none matches
    // nothing changes and Write still returns true.
    return Write("UPDATE recording SET end_ms = ?, frames = ?, bytes = ?, state = ? WHERE video_id = "
                 "(SELECT id FROM video WHERE filename = ? ORDER BY id DESC LIMIT 1);",
                 {endMs, frames, bytes,
                  StateName(end == RecordingEnd::Clean ? RecordingState::Clean : RecordingState::Cut),
                  fileName});
}

bool CVideoDb::SetFacts(const IndexRow& row)
{
    // ?1 is used twice. WHERE EXISTS skips a deleted video; on an existing row only a Writing row
    // is updated, and its camera and start_ms are kept. Example: a row with state 'clean' stays as
    // it was.
    return Write("INSERT INTO recording (video_id, camera, start_ms, end_ms, frames, bytes, state) "
                 "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE EXISTS (SELECT 1 FROM video WHERE id = ?1) "
                 "ON CONFLICT (video_id) DO UPDATE SET end_ms = excluded.end_ms, "
                 "frames = excluded.frames, bytes = excluded.bytes, state = excluded.state "
                 "WHERE recording.state = 'writing';",
                 {row.id, row.camera, row.startMs, row.endMs, row.frames, row.bytes, StateName(row.state)});
}

bool CVideoDb::AddSnapshot(int camera, int64_t takenMs, const std::string& fileName)
{
    return Write("INSERT INTO snapshot (camera, taken_ms, filename) VALUES (?, ?, ?);",
                 {camera, takenMs, fileName});
}

bool CVideoDb::AddEvent(int camera, int64_t startMs, int64_t endMs, const std::string& fileName, bool person)
{
    // person is stored as 0 or 1 in the column that schema step 2 adds.
    return Write("INSERT INTO event (camera, start_ms, end_ms, filename, person) VALUES (?, ?, ?, ?, ?);",
                 {camera, startMs, endMs, fileName, int64_t(person ? 1 : 0)});
}

bool CVideoDb::DeleteRecording(int64_t id)
{
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    // Events are tied by file name, so they are deleted only when no other video row has the same
    // name; they go first because they need the video row to look the name up.
    const char* const statements[] = {
        "DELETE FROM event WHERE filename = (SELECT filename FROM video WHERE id = ?1) "
        "AND NOT EXISTS (SELECT 1 FROM video WHERE filename = event.filename AND id != ?1);",
        "DELETE FROM recording WHERE video_id = ?1;",
        "DELETE FROM video WHERE id = ?1;",
    };
    // One transaction unless the caller holds one already.
    const bool own = sqlite3_get_autocommit(m_db) != 0;
    if (own && !Begin())
        return false;
    for (const char* sql : statements) {
        if (!Write(sql, {id})) {
            if (own)
                Rollback();
            return false;
        }
    }
    // Without its own transaction there is nothing to commit and true is returned.
    return !own || Commit();
}

namespace {

// The conditions of a query and the values bound to their ?s, in order.
struct Conditions
{
    // Starting from "1" lets each Add append " AND (...)" with no special first case; the
    // parentheses keep OR conditions grouped. Example: camera 3 and toMs 1000 give "1 AND
    // (r.camera = ?) AND (r.start_ms < ?)" with values {3, 1000}.
    std::string sql = "1";
    std::vector<int64_t> values;

    void Add(const std::string& condition) { sql += " AND (" + condition + ")"; }
    void Add(const std::string& condition, int64_t value)
    {
        Add(condition);
        values.push_back(value);
    }
    void Bind(Statement& s) const
    {
        // The values are bound in the order they were added, from ?1, matching the ?s in sql.
        for (size_t i = 0; i < values.size(); ++i)
            s.Int(int(i) + 1, values[i]);
    }
};

// A NULL r.video_id marks a video row with no recording row in the LEFT JOIN; Any adds no
// condition.
const char* FactsCondition(RecordingQuery::Facts facts)
{
    switch (facts) {
    case RecordingQuery::Facts::Any:
        break;
    case RecordingQuery::Facts::Without:
        return "r.video_id IS NULL";
    case RecordingQuery::Facts::Unchecked:
        return "r.video_id IS NULL OR r.state = 'writing'";
    case RecordingQuery::Facts::Finished:
        return "r.video_id IS NULL OR r.state IN ('clean', 'cut')";
    case RecordingQuery::Facts::FinishedWithFacts:
        return "r.state IN ('clean', 'cut')";
    }
    return nullptr;
}

} // namespace

bool CVideoDb::ForEachRow(const RecordingQuery& query, const std::function<bool(const IndexRow&)>& visit)
{
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    Conditions where;
    if (const char* facts = FactsCondition(query.facts))
        where.Add(facts);
    // Rows without facts have NULL r columns, so a camera or time condition leaves them out.
    if (query.camera)
        where.Add("r.camera = ?", *query.camera);
    if (query.toMs)
        where.Add("r.start_ms < ?", *query.toMs);
    if (query.fromMs) {
        // Reaches keeps a file still open (end NULL); otherwise a missing end is judged by the
        // start. Example: start 100, no end, fromMs 200: Reaches keeps it, the other rule drops it
        // because 100 < 200.
        if (query.openEnd == RecordingQuery::OpenEnd::Reaches)
            where.Add("r.end_ms IS NULL OR r.end_ms >= ?", *query.fromMs);
        else
            where.Add("COALESCE(r.end_ms, r.start_ms) >= ?", *query.fromMs);
    }
    if (query.endedBeforeMs)
        where.Add("COALESCE(r.end_ms, r.start_ms) < ?", *query.endedBeforeMs);
    std::string sql =
        "SELECT v.id, v.filename, r.video_id IS NOT NULL, r.camera, r.start_ms, r.end_ms, r.frames, r.bytes, "
        "r.state FROM video v LEFT JOIN recording r ON r.video_id = v.id WHERE " +
        where.sql + " ORDER BY v.id";
    if (query.limit)
        sql += " LIMIT " + std::to_string(*query.limit);
    Statement s(m_db, (sql + ";").c_str());
    if (!Check(s.prepareRc, SQLITE_OK))
        return false;
    where.Bind(s);
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        IndexRow row;
        row.id = sqlite3_column_int64(s.stmt, 0);
        row.fileName = TextColumn(s.stmt, 1);
        // Column 2 is 1 only when a recording row joined, and only then are the fact columns read.
        row.hasFacts = sqlite3_column_int(s.stmt, 2) != 0;
        if (row.hasFacts) {
            row.camera = sqlite3_column_int(s.stmt, 3);
            row.startMs = sqlite3_column_int64(s.stmt, 4);
            row.endMs = OptionalColumn(s.stmt, 5);
            row.frames = OptionalColumn(s.stmt, 6);
            row.bytes = OptionalColumn(s.stmt, 7);
            row.state = StateFromName(TextColumn(s.stmt, 8));
        }
        // Stopping early is not an error; the statement is finalised when s leaves scope.
        if (!visit(row))
            return true;
    }
    return Check(rc, SQLITE_DONE);
}

// The table and column names are pasted into the SQL text; personColumn may be an expression such
// as the literal 0.
bool CVideoDb::ForEachMark(const char* table, const char* startColumn, const char* endColumn,
                           const char* personColumn, const MarkQuery& query,
                           const std::function<void(const MarkRow&)>& visit)
{
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    Conditions where;
    if (query.id)
        where.Add("id = ?", *query.id);
    if (query.camera)
        where.Add("camera = ?", *query.camera);
    if (query.toMs)
        where.Add(std::string(startColumn) + " < ?", *query.toMs);
    // Start before toMs and end at or after fromMs keep every mark that overlaps the range.
    // Example: event 100–300 with fromMs 200 and toMs 250 is kept.
    if (query.fromMs)
        where.Add(std::string(endColumn) + " >= ?", *query.fromMs);
    // Ordering by start and then id keeps marks of the same time in the order they were added.
    const std::string sql = std::string("SELECT id, camera, ") + startColumn + ", " + endColumn + ", filename, " +
                            personColumn + " FROM " + table + " WHERE " + where.sql + " ORDER BY " + startColumn +
                            ", id;";
    Statement s(m_db, sql.c_str());
    if (!Check(s.prepareRc, SQLITE_OK))
        return false;
    where.Bind(s);
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        MarkRow row;
        row.id = sqlite3_column_int64(s.stmt, 0);
        row.camera = sqlite3_column_int(s.stmt, 1);
        row.startMs = sqlite3_column_int64(s.stmt, 2);
        row.endMs = sqlite3_column_int64(s.stmt, 3);
        row.person = sqlite3_column_int(s.stmt, 5) != 0;
        row.fileName = TextColumn(s.stmt, 4);
        visit(row);
    }
    return Check(rc, SQLITE_DONE);
}

bool CVideoDb::ForEachSnapshot(const MarkQuery& query, const std::function<void(const MarkRow&)>& visit)
{
    // taken_ms serves as both start and end, and the literal 0 makes person false for every
    // snapshot.
    return ForEachMark("snapshot", "taken_ms", "taken_ms", "0", query, visit);
}

bool CVideoDb::ForEachEvent(const MarkQuery& query, const std::function<void(const MarkRow&)>& visit)
{
    // Reads the person column that schema step 2 adds.
    return ForEachMark("event", "start_ms", "end_ms", "person", query, visit);
}

bool CVideoDb::Cameras(std::vector<int>& cameras)
{
    // Cleared first, so after an error the list holds at most the cameras read before it.
    cameras.clear();
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    // UNION drops duplicates and ORDER BY 1 sorts ascending; video rows without a recording row
    // add no camera.
    Statement s(m_db, "SELECT camera FROM recording UNION SELECT camera FROM snapshot "
                      "UNION SELECT camera FROM event ORDER BY 1;");
    if (!Check(s.prepareRc, SQLITE_OK))
        return false;
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW)
        cameras.push_back(sqlite3_column_int(s.stmt, 0));
    return Check(rc, SQLITE_DONE);
}
