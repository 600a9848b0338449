/*
 * Builds recording and snapshot names as folder, a local-time stamp, '#' and the one-based device
 * number. FreeRecordingName moves forward one second at a time until it finds a name that does not
 * exist.
 */
#include "recording/RecordingNames.h"

#include "app/ProgramPaths.h"

namespace {

std::string Stamp(time_t when)
{
    return FormatLocalTime(when, "[%Y%m%d%H%M%S]");
}

} // namespace

std::string RecordingFileName(const std::string& folder, time_t start, int deviceIndex, const char* extension)
{
    return folder + Stamp(start) + "#" + std::to_string(deviceIndex + 1) + extension;
}

std::string SnapshotFileName(const std::string& folder, time_t when, int deviceIndex)
{
    return folder + Stamp(when) + "#" + std::to_string(deviceIndex + 1) + ".jpg";
}

FreeName FreeRecordingName(const std::string& folder, time_t start, int deviceIndex, const char* extension)
{
    constexpr int kMaxStepsSec = 3600;
    // With start at 12:00:00, if the names for :00 and :01 both exist, the loop returns the :02
    // name and start + 2.
    for (int step = 0; step < kMaxStepsSec; ++step) {
        const std::string path = RecordingFileName(folder, start + step, deviceIndex, extension);
        if (!PathExists(path))
            return {path, start + step};
    }
    // If all 3600 seconds are taken, it returns the name for start itself.
    return {RecordingFileName(folder, start, deviceIndex, extension), start};
}
