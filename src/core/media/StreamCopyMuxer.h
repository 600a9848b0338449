#pragma once

#include "media/MediaIndex.h"
#include "media/VideoStreamFormat.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecParameters;
struct AVPacket;

// A new recording-format file written by stream copy: packets go in as they
// were recorded, nothing is decoded or encoded. The repair of a cut file and
// the export of a clip both write through it.
//
// Create, add the streams, Begin, Write the packets in order, Finish. Every
// call returns 0 or a negative FFmpeg error (FfmpegErrorText); a write error
// of the file itself (a full disk) is reported by the call that met it. A file
// not finished (an error, or the muxer destroyed before Finish) is removed.
class StreamCopyMuxer
{
  public:
    StreamCopyMuxer();
    ~StreamCopyMuxer();
    StreamCopyMuxer(const StreamCopyMuxer&) = delete;
    StreamCopyMuxer& operator=(const StreamCopyMuxer&) = delete;

    // Creates the file for the muxer of that name ("avi", "mp4").
    int Create(const std::string& path, const std::string& muxer);
    // A stream with the codec of codec; its packets come timed in
    // timeBaseNum / timeBaseDen seconds. The stream's number, or an error.
    int AddStream(const AVCodecParameters* codec, int timeBaseNum, int timeBaseDen, int rateNum, int rateDen);
    // A video stream of format, its packets timed in slots.
    int AddVideo(const VideoStreamFormat& format);
    // A video stream set up as a recording's index describes it, its packets
    // timed in 1 / timeScale seconds.
    int AddVideo(const MediaIndex::Decoding& decoding, int timeScale);
    int Begin();
    // Writes packet on stream (its times in the stream's source time base).
    // The packet is left empty.
    int Write(AVPacket* packet, int stream);
    // One frame of data on stream at pts, in the stream's source time base.
    int WriteFrame(int stream, const std::vector<uint8_t>& data, int64_t pts, bool key);
    // The same with its own decoding time and duration (frames that carry
    // their own times rather than sit on a grid of slots).
    int WriteFrame(int stream, const std::vector<uint8_t>& data, int64_t dts, int64_t pts, int64_t duration,
                   bool key);
    // The trailer, then the file is closed. The file stays.
    int Finish();
    // Closes and removes the file.
    void Abandon();

  private:
    int AddVideo(const MediaIndex::Decoding& format, int timeBaseNum, int timeBaseDen, int rateNum,
                 int rateDen);

    struct Impl;
    Impl* m_impl;
};
