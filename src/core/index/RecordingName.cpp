/*
 * Recognises a recording file name by its tail and turns it into a camera number and a start time
 * in milliseconds. The name is read backwards from the extension: the last "]#" before it fixes
 * where the camera digits begin and, fourteen characters earlier, where the time stamp begins, and
 * mktime then checks that the stamp is a real local time.
 */
#include "index/RecordingName.h"

#include <cctype>
#include <ctime>

namespace {

bool AllDigits(const std::string& text, size_t from, size_t count)
{
    // An empty range counts as all digits; a range that runs past the end of the text does not.
    if (from + count > text.size())
        return false;
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

int Number(const std::string& text, size_t from, size_t count)
{
    // Only called on ranges AllDigits has accepted, so stoi sees digits alone.
    return std::stoi(text.substr(from, count));
}

} // namespace

bool ParseRecordingName(const std::string& fileName, const std::string& extension, int& camera,
                        int64_t& startMs)
{
    const std::string suffix = "." + extension;
    if (fileName.size() < suffix.size() ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const size_t end = fileName.size() - suffix.size();
    const size_t hash = fileName.rfind("]#", end);
    constexpr size_t kStampDigits = 14;
    // For a 23-character name "[" + 14 digits + "]#12.avi", end is 19 and hash is 15, the least
    // allowed, which leaves room for the stamp and '['. The camera digits are the two at 17 and
    // 18. At most six are taken, which keeps stoi within int.
    if (hash == std::string::npos || hash < kStampDigits + 1 || hash + 2 >= end || end - (hash + 2) > 6 ||
        !AllDigits(fileName, hash + 2, end - (hash + 2)))
        return false;
    const size_t stamp = hash - kStampDigits;
    if (fileName[stamp - 1] != '[' || !AllDigits(fileName, stamp, kStampDigits))
        return false;

    struct tm local = {};
    local.tm_year = Number(fileName, stamp, 4) - 1900;
    local.tm_mon = Number(fileName, stamp + 4, 2) - 1;
    local.tm_mday = Number(fileName, stamp + 6, 2);
    local.tm_hour = Number(fileName, stamp + 8, 2);
    local.tm_min = Number(fileName, stamp + 10, 2);
    local.tm_sec = Number(fileName, stamp + 12, 2);
    // -1 lets mktime decide whether daylight saving time applies.
    local.tm_isdst = -1;
    struct tm check = local;
    const time_t when = mktime(&check);
    // mktime normalises 31 February and the like: such a name is not a time.
    if (when == static_cast<time_t>(-1) || check.tm_mday != local.tm_mday || check.tm_mon != local.tm_mon ||
        check.tm_hour != local.tm_hour || check.tm_min != local.tm_min)
        return false;
    camera = Number(fileName, hash + 2, end - (hash + 2));
    startMs = static_cast<int64_t>(when) * 1000;
    return true;
}
