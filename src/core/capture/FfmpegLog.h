#pragma once

#include <cstdint>
#include <string>
#include <vector>

// FFmpeg's own messages go to the program's log instead of straight to
// standard error: warnings and errors always, the rest only with
// TORVANE_LOG=debug; each carries the camera whose thread it came from. A
// broken stream makes a decoder complain about every frame, so a message that
// repeats (numbers and addresses aside) is written once a minute at most, and
// one camera writes at most a few FFmpeg lines a minute; what was held back is
// counted in the next line written.
void InstallFfmpegLog();

// The rule above, apart from FFmpeg: true when a message of this subject and
// text, arriving at nowMs, is to be written now; then *repeats holds how many
// of the subject's messages were held back since its last line.
class RepeatFilter
{
  public:
    static constexpr int64_t kWindowMs = 60000;
    static constexpr int kLinesPerSubject = 5; // per window
    bool Pass(const std::string& subject, const std::string& text, int64_t nowMs, int64_t* repeats);

  private:
    struct Budget
    {
        std::string subject;
        int64_t windowStartMs = 0;
        int written = 0;
        int64_t heldBack = 0;
    };
    std::vector<Budget> m_budgets;
    struct Seen
    {
        int64_t writtenMs = 0;
    };
    // Few distinct messages in practice; the table is emptied if it ever grows large.
    struct Entry
    {
        std::string key;
        Seen seen;
    };
    std::vector<Entry> m_entries;
};
