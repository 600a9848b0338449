#pragma once

#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

// Saves the recording's picture as a JPEG file, with FFmpeg's own encoder:
// no image library (and none of the dozens of libraries one pulls in at
// start-up) is needed for a snapshot.
class SnapshotWriter
{
  public:
    SnapshotWriter() = default;
    ~SnapshotWriter();
    SnapshotWriter(const SnapshotWriter&) = delete;
    SnapshotWriter& operator=(const SnapshotWriter&) = delete;

    // picture: YUV420P. False when it cannot be encoded or written.
    bool Save(const AVFrame* picture, const std::string& path);

  private:
    bool Prepare(int width, int height);

    AVCodecContext* m_encoder = nullptr;
    SwsContext* m_toFullRange = nullptr;
    AVFrame* m_full = nullptr;
    int64_t m_nextPts = 0;
};
