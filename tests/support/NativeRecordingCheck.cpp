#include "NativeRecordingCheck.h"

#include "NetworkCameraStream.h"
#include "VideoProbe.h"

#include <cmath>
#include <cstdio>

bool CheckNativeRecording(const std::string& path, const CodedVideo& source, FileEnd end,
                          NativeRecording* recording, std::string* why)
{
    const auto fail = [&](const std::string& what) {
        *why = path + ": " + what;
        return false;
    };
    recording->coded = ReadCodedVideo(path);
    CodedVideo& coded = recording->coded;
    if (!coded.ok || coded.packets.empty())
        return fail("no packets");
    if (coded.handlerName != "Torvane camera stream")
        return fail("track handler name \"" + coded.handlerName + "\"");
    if (!coded.packets.front().key)
        return fail("does not start with a key frame");
    if (end == FileEnd::Cut && coded.packets.size() > 1)
        coded.packets.pop_back();
    if (!SamePackets(source, coded, &recording->firstSourcePacket, why))
        return fail(*why);

    std::vector<StampedFrame>& frames = recording->frames;
    frames = StampedFrames(path);
    if (end == FileEnd::Cut && frames.size() > coded.packets.size())
        frames.resize(coded.packets.size());
    if (!ConsecutiveStamps(frames, why))
        return fail(*why);
    if (frames.size() != coded.packets.size())
        return fail(std::to_string(frames.size()) + " pictures decoded of " +
                    std::to_string(coded.packets.size()) + " packets");
    if (frames.front().number != int64_t(recording->firstSourcePacket % source.packets.size()))
        return fail("first stamp " + std::to_string(frames.front().number));
    if (end == FileEnd::Cut)
        return true;

    std::string errors;
    if (!DecodesCleanly(path, &errors))
        return fail(errors);
    // Played at the camera's pace: as long as its frames take.
    const double frameSec = 1.0 / NetworkCameraStream::kFps;
    const double duration = ProbeVideo(path).durationSec;
    const double framesSec = double(frames.size()) * frameSec;
    std::printf("%s: %zu packets from source packet %zu, playing %.3f s\n", path.c_str(), frames.size(),
                recording->firstSourcePacket, duration);
    if (std::abs(duration - framesSec) > 2 * frameSec)
        return fail("plays " + std::to_string(duration) + " s, its frames take " + std::to_string(framesSec) +
                    " s");
    return true;
}
