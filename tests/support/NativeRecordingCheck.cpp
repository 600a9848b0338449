/*
 * Checks one recorded file of the camera's stream against the stream sent, first by its coded
 * packets and then by the stamps in its decoded frames, leaving what it read in recording. The
 * order matters: SamePackets gives where the run starts in the source and whether the last packet
 * is cut, and both decide how many decoded frames are expected and which stamp must come first. A
 * Cut file stops after the stamp checks; other files must also decode cleanly and play as long as
 * their frames take.
 */
#include "NativeRecordingCheck.h"

#include "NetworkCameraStream.h"
#include "VideoProbe.h"

#include <cmath>
#include <cstdio>

bool CheckNativeRecording(const std::string& path, const CodedVideo& source, FileEnd end,
                          NativeRecording* recording, std::string* why)
{
    // why must not be null; each message is prefixed with the file's path.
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
    // A stream that ends mid-frame leaves the beginning of that frame's packet.
    bool lastCut = false;
    if (!SamePackets(source, coded, &recording->firstSourcePacket, why,
                     end == FileEnd::Finished ? LastPacket::Whole : LastPacket::MayBeCut, &lastCut))
        return fail(*why);
    // A cut last packet is left out of the count that decoded pictures must reach.
    const size_t wholePackets = coded.packets.size() - (lastCut ? 1 : 0);

    std::vector<StampedFrame>& frames = recording->frames;
    frames = StampedFrames(path);
    // What a decoder makes of a cut packet does not count.
    if (lastCut && frames.size() > wholePackets)
        frames.resize(wholePackets);
    if (!ConsecutiveStamps(frames, why))
        return fail(*why);
    if (frames.size() != wholePackets)
        return fail(std::to_string(frames.size()) + " pictures decoded of " + std::to_string(wholePackets) +
                    " whole packets");
    // Stamps count from 0 with the source's packets, so the first stamp must equal the source
    // index where the run began, wrapped by the modulo.
    if (frames.front().number != int64_t(recording->firstSourcePacket % source.packets.size()))
        return fail("first stamp " + std::to_string(frames.front().number));
    if (end == FileEnd::Cut)
        return true;

    std::string errors;
    // A file whose last packet is cut is expected to give decode errors, so clean decoding is only
    // asked of files that end on a whole packet.
    if (!lastCut && !DecodesCleanly(path, &errors))
        return fail(errors);
    // Played at the camera's pace: as long as its frames take.
    const double frameSec = 1.0 / NetworkCameraStream::kFps;
    const double duration = ProbeVideo(path).durationSec;
    const double framesSec = double(frames.size()) * frameSec;
    std::printf("%s: %zu packets from source packet %zu, playing %.3f s\n", path.c_str(), frames.size(),
                recording->firstSourcePacket, duration);
    // The tolerance is two frame times: at 25 fps that is 0.08 s, so 250 frames may play from 9.92
    // to 10.08 s.
    if (std::abs(duration - framesSec) > 2 * frameSec)
        return fail("plays " + std::to_string(duration) + " s, its frames take " + std::to_string(framesSec) +
                    " s");
    return true;
}
