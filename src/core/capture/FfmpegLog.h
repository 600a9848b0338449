#pragma once

#include <cstdint>
#include <string>
#include <vector>

// FFmpeg's own messages go to the program's log instead of straight to
// standard error: warnings and errors always, the rest only with
// TORVANE_LOG=debug; each carries the camera whose thread it came from. A
// broken stream makes a decoder complain about every frame, so a message that
// repeats (numbers aside) is written once a minute at most, with how often it
// came meanwhile.
void InstallFfmpegLog();

// The rule above, apart from FFmpeg, for tests: true when a message of this
// subject and text, arriving at nowMs, is to be written now; then *repeats
// holds how many like it were held back since the last one written.
class RepeatFilter
{
  public:
    static constexpr int64_t kWindowMs = 60000;
    bool Pass(const std::string& subject, const std::string& text, int64_t nowMs, int64_t* repeats);

  private:
    struct Seen
    {
        int64_t writtenMs = 0;
        int64_t heldBack = 0;
    };
    // Few distinct messages in practice; the table is emptied if it ever grows large.
    struct Entry
    {
        std::string key;
        Seen seen;
    };
    std::vector<Entry> m_entries;
};
