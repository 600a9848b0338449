#pragma once

// What a failed SQLite call means for the index, from its result code (basic
// or extended): whether to wait, to move the file aside, to give up on one row,
// or to reopen and retry.
enum class SqliteFailure
{
    Busy,    // a lock held elsewhere: wait and retry
    Broken,  // the file went bad (not a database, damaged): move it aside
    Refused, // this row can never be written (a constraint, too big)
    Other,   // full disk, I/O, read-only, a table gone: reopen and retry
};

SqliteFailure ClassifySqliteError(int error);
