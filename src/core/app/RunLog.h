#pragma once

#include <string>

// One line on standard error for what an unattended recorder's owner wants
// in the journal: cameras lost and back, files started and finished, a full
// disk, recycled recordings. Prefixed with the local time to the millisecond
// (the order of events within a second matters); written with one
// system call, so lines from several threads never mix.
void LogLine(const std::string& text);
