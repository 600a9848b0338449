#pragma once

#include "index/IndexTypes.h"
#include "media/RecordingFacts.h"

// What an index row can learn from its file. Rows written by versions before
// the recording table have no facts: their camera and start come from the
// file's name. Rows left Writing by a crash have facts but no end. Both the
// index's check of indexed files and playback's catalogue learn them here.
//
// False when the row has no facts and its name is no recording's (an earlier
// version's file of another name): nothing is known of it. Otherwise check
// says what the file said, and the row has camera and start, and as much of
// end, frames and bytes as detail reads; state becomes Clean for a complete
// file, Writing for one without an end yet (being written, or cut: a repair
// gives it one), Cut for an unreadable one. A missing file changes nothing.
bool LearnRowFacts(IndexRow& row, FactsDetail detail, RecordingCheck& check);

// Fills end, frames and bytes of row from facts (start + duration for the end).
void ApplyFacts(IndexRow& row, const RecordingFacts& facts);
