#pragma once

#include "media/MediaIndex.h"

#include <cstdint>
#include <string>
#include <vector>

// Where every frame of an MP4 recording lies, read from the file's boxes.
//
// The recordings are fragmented MP4: an empty moov describes the track (its
// time scale, codec and set-up bytes, handler name), then every fragment is a
// moof with the frames' sizes, durations and key flags followed by an mdat
// with their data, and a finished file ends with an mfra. A walk reads box
// headers and the moov and moof boxes only, never the frames: libavformat's
// demuxer reads the whole file to find its fragments. A file being written,
// or cut by a crash, is read up to its last frame wholly on disk, and
// Refresh() goes on from there. A plain (non-fragmented) MP4, such as an
// exported clip, is read from its sample tables.
//
// Slots are the samples of the first video track in decoding order; their
// times are presentation times from the first frame's.
class Mp4Index : public MediaIndex
{
  public:
    // The name the recorder gives the video track of a camera's own stream
    // stored as it came: no time label is burnt into its pictures.
    static constexpr const char* kUnlabelledHandler = "Torvane camera stream";

    struct Sample
    {
        int64_t offset = 0; // of the data in the file
        uint32_t size = 0;
        // Decoding and presentation times in the track's time scale, from the
        // first frame's presentation (a B-frame stream's decoding starts before).
        int64_t dts = 0;
        int64_t pts = 0;
        uint32_t duration = 0;
        int64_t timeMs = 0; // pts in ms
        bool key = false;
    };

    Mp4Index() = default;
    ~Mp4Index() override;
    Mp4Index(const Mp4Index&) = delete;
    Mp4Index& operator=(const Mp4Index&) = delete;

    OpenResult Open(const std::string& path) override;
    void Close() override;
    bool IsOpen() const override { return m_fd >= 0; }
    bool Refresh() override;
    bool IsComplete() const override { return m_complete; }
    Decoding DecoderSetup() const override { return m_decoding; }
    bool HasBurntInTime() const override { return m_handlerName != kUnlabelledHandler; }

    int64_t SlotCount() const override { return int64_t(m_samples.size()); }
    int64_t SlotOffsetMs(int64_t slot) const override;
    int64_t SlotAtMs(int64_t offsetMs) const override;
    bool IsPicture(int64_t slot) const override { return m_samples[size_t(slot)].size > 0; }
    bool IsKey(int64_t slot) const override { return m_samples[size_t(slot)].key; }
    bool ReadChunk(int64_t slot, std::vector<uint8_t>& data) const override;

    const std::vector<Sample>& Samples() const { return m_samples; }
    uint32_t TimeScale() const { return m_timeScale; }
    const std::string& HandlerName() const { return m_handlerName; }
    bool IsFragmented() const { return m_fragmented; }

  private:
    struct Track;

    bool ReadAt(int64_t offset, void* buffer, size_t size) const;
    // Walks the top-level boxes from m_scanPos to the end of what is on disk.
    void Scan();
    bool ReadMoov(const std::vector<uint8_t>& moov);
    void ReadMoof(const std::vector<uint8_t>& moof, int64_t moofPos);
    void ReadTraf(const uint8_t* p, size_t size, int64_t moofPos);
    void TakeWrittenSamples(int64_t fileSize);
    bool LoadSampleTables(const Track& track);
    void AddSample(Sample sample, std::vector<Sample>& to);

    int m_fd = -1;
    bool m_haveTrack = false;
    bool m_complete = false;
    bool m_fragmented = false;
    uint32_t m_trackId = 0;
    uint32_t m_timeScale = 0;
    std::string m_handlerName;
    Decoding m_decoding;
    // Defaults of the track's fragments (trex).
    uint32_t m_defaultDuration = 0;
    uint32_t m_defaultSize = 0;
    uint32_t m_defaultFlags = 0;
    int64_t m_scanPos = 0;
    int64_t m_nextDts = 0;     // where the next fragment's decoding times go on without a tfdt
    int64_t m_originTicks = 0; // the first frame's presentation time: the file's zero
    bool m_haveOrigin = false;
    std::vector<Sample> m_samples;
    std::vector<Sample> m_pending; // read from a moof, their data not wholly on disk yet
};
