/*
 * Builds and parses the names of recordings, snapshots and other files kept beside them, all
 * shaped as folder + "[YYYYMMDDhhmmss]#<n>.<ext>", with the stamp in local time. Writers number
 * cameras from deviceIndex + 1, while parsers return the number after "#" as it stands. The
 * container is told by the extension alone: "mp4" or "avi", and an unknown extension counts as
 * AVI. ParseStamped checks the name's shape before any number is read, and it rejects stamps that
 * mktime would move to another day.
 */
#include "media/RecordingName.h"

#include "app/LocalTime.h"
#include "app/ProgramPaths.h"

#include <cctype>

namespace {

constexpr size_t kStampDigits = 14;

std::string Stamp(time_t when)
{
    return FormatLocalTime(when, "[%Y%m%d%H%M%S]");
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool AllDigits(const std::string& text, size_t from, size_t count)
{
    // Checking the bounds first also lets a caller pass a range that runs past the name's end.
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
    // Callers check the range with AllDigits first, so std::stoi never meets a non-digit here.
    return std::stoi(text.substr(from, count));
}

// "...[%Y%m%d%H%M%S]#<n>.<extension>"
bool ParseStamped(const std::string& fileName, const std::string& extension, int& camera, int64_t& startMs)
{
    const std::string suffix = "." + extension;
    if (!EndsWith(fileName, suffix))
        return false;
    const size_t end = fileName.size() - suffix.size();
    const size_t hash = fileName.rfind("]#", end);
    // hash >= 15 leaves room for '[' and 14 digits before "]#". The camera number must have 1 to 6
    // digits. For "x[" + 14 digits + "]#3.mp4", end is 19, hash is 16 and the single digit at
    // index 18 is the camera.
    if (hash == std::string::npos || hash < kStampDigits + 1 || hash + 2 >= end || end - (hash + 2) > 6 ||
        !AllDigits(fileName, hash + 2, end - (hash + 2)))
        return false;
    // With hash at 16, stamp is 2 and index 1 must hold '['.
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
    // -1 lets mktime decide whether daylight saving applies at that local time.
    local.tm_isdst = -1;
    struct tm check = local;
    const time_t when = mktime(&check);
    // mktime normalises 31 February and the like: such a name is not a time.
    if (when == static_cast<time_t>(-1) || check.tm_mday != local.tm_mday || check.tm_mon != local.tm_mon ||
        check.tm_hour != local.tm_hour || check.tm_min != local.tm_min)
        return false;
    camera = Number(fileName, hash + 2, end - (hash + 2));
    // The stamp has whole seconds only, so startMs is always a multiple of 1000.
    startMs = static_cast<int64_t>(when) * 1000;
    return true;
}

} // namespace

const char* ExtensionOf(Container container)
{
    switch (container) {
    case Container::Mp4:
        return "mp4";
    case Container::Avi:
        break;
    }
    return "avi";
}

std::string RecordingFileName(const std::string& folder, time_t start, int deviceIndex, Container container)
{
    return folder + Stamp(start) + "#" + std::to_string(deviceIndex + 1) + "." + ExtensionOf(container);
}

std::string SnapshotFileName(const std::string& folder, time_t when, int deviceIndex)
{
    return folder + Stamp(when) + "#" + std::to_string(deviceIndex + 1) + ".jpg";
}

std::string NameBesideRecordings(const std::string& folder, time_t when, int camera, const std::string& what,
                                 const std::string& extension)
{
    // Here the number is the camera as given, and a space with "what" follows it. ParseStamped
    // therefore rejects these names, because the text after "#" is not all digits.
    return folder + Stamp(when) + "#" + std::to_string(camera) + " " + what + "." + extension;
}

FreeName FreeRecordingName(const std::string& folder, time_t start, int deviceIndex, Container container)
{
    // Tries each second from start up to 3599 seconds later. A second counts as taken if a file of
    // either container exists for this device. If every second is taken, the name at start is
    // returned.
    constexpr int kMaxStepsSec = 3600;
    const auto taken = [&](time_t when) {
        for (Container c : {Container::Avi, Container::Mp4})
            if (PathExists(RecordingFileName(folder, when, deviceIndex, c)))
                return true;
        return false;
    };
    for (int step = 0; step < kMaxStepsSec; ++step) {
        if (!taken(start + step))
            return {RecordingFileName(folder, start + step, deviceIndex, container), start + step};
    }
    return {RecordingFileName(folder, start, deviceIndex, container), start};
}

bool ContainerOfName(const std::string& fileName, Container& container)
{
    // AVI is tried first. The extension comparison is case-sensitive, so ".MP4" matches neither
    // container.
    for (Container c : {Container::Avi, Container::Mp4}) {
        if (EndsWith(fileName, std::string(".") + ExtensionOf(c))) {
            container = c;
            return true;
        }
    }
    return false;
}

Container ContainerOfFile(const std::string& path)
{
    // ContainerOfName leaves the value untouched when no extension matches, so the default of AVI
    // stands.
    Container container = Container::Avi;
    ContainerOfName(path, container);
    return container;
}

bool ParseRecordingName(const std::string& fileName, int& camera, int64_t& startMs, Container* container)
{
    Container found;
    // The stamp is parsed against the extension that was found, so the name must end with exactly
    // that extension.
    if (!ContainerOfName(fileName, found) || !ParseStamped(fileName, ExtensionOf(found), camera, startMs))
        return false;
    // container is optional: a null pointer skips reporting it.
    if (container)
        *container = found;
    return true;
}

bool ParseSnapshotName(const std::string& fileName, int& camera, int64_t& takenMs)
{
    return ParseStamped(fileName, "jpg", camera, takenMs);
}
