#pragma once

#include "media/MediaIndex.h"
#include "media/VideoStreamFormat.h"

#include <cstdint>
#include <string>
#include <vector>

// The libavcodec codec id (an AVCodecID) an AVI video fourcc stands for.
int CodecIdOfFourcc(uint32_t fourcc);

// Where every frame of a recording file lies, read from the file's own
// chunks. A recording holds one video stream on a fixed grid of slots (1/25 s);
// each slot is one chunk, empty when the camera gave no picture for it (a
// player holds the picture before).
//
// Files being written and files cut by a crash have no AVI index (idx1) and
// their sizes in the headers are placeholders: the chunks are then found by
// walking the movi list, and Refresh() picks up what was written since. A
// complete file's idx1 is read in one go. libavformat seeks in a file without
// an index by demuxing it from the start, which takes a second for ten minutes
// of video; the walk reads 72 bytes per chunk and is done once per file.
class AviIndex : public MediaIndex
{
  public:
    struct Chunk
    {
        int64_t dataOffset = 0; // of the frame data in the file
        uint32_t size = 0;      // 0: an empty slot
        bool key = false;       // decoding may start here
    };

    // The video stream as its headers describe it (fourcc: BITMAPINFOHEADER
    // biCompression; extradata: what strf holds after the BITMAPINFOHEADER).
    using Format = VideoStreamFormat;

    AviIndex() = default;
    ~AviIndex() override;
    AviIndex(const AviIndex&) = delete;
    AviIndex& operator=(const AviIndex&) = delete;

    // Opens the file and reads its headers and the chunks on disk. The file
    // stays open: a recording renamed over (repair) or deleted (recycling)
    // meanwhile is still read as it was opened.
    OpenResult Open(const std::string& path) override;
    // Only the headers: the format and FinishedSlots(), no chunks.
    OpenResult OpenHeaders(const std::string& path);
    void Close() override;
    bool IsOpen() const override { return m_fd >= 0; }

    // Reads the chunks written since the last look. True when there are new ones.
    bool Refresh() override;

    const Format& VideoFormat() const { return m_format; }
    const std::vector<Chunk>& Chunks() const { return m_chunks; }
    Decoding DecoderSetup() const override;
    int64_t SlotCount() const override { return int64_t(m_chunks.size()); }
    // Milliseconds from the first slot to the start of slot.
    int64_t SlotOffsetMs(int64_t slot) const override;
    // The slot that covers offsetMs after the first one (may be past the end).
    int64_t SlotAtMs(int64_t offsetMs) const override;
    bool IsPicture(int64_t slot) const override { return m_chunks[size_t(slot)].size > 0; }
    bool IsKey(int64_t slot) const override { return m_chunks[size_t(slot)].key; }
    // True once the file's end is known: it was finished, so no more frames come.
    bool IsComplete() const override { return m_complete; }
    // The stream length the headers give once the file is finished; 0 before.
    int64_t FinishedSlots() const { return m_finishedSlots; }
    // True when the writer finished the file with its index: a one-RIFF file
    // whose idx1 was read, or a finished OpenDML file (AVIX parts, each with
    // its own index). A file cut by a crash, or whose trailer was cut, has none.
    bool HasIndex() const { return m_indexRead || (m_finishedSlots > 0 && m_extended); }

    // Reads a frame's data; false on a read error.
    bool ReadChunk(int64_t slot, std::vector<uint8_t>& data) const override;

  private:
    bool ReadAt(int64_t offset, void* buffer, size_t size) const;
    bool ReadHeaders();
    void LoadChunks();
    bool LoadIdx1(int64_t fileSize);
    // Walks chunks from m_scanPos to the end of what is on disk.
    void Scan();
    bool IsKeyFrame(int64_t dataOffset, uint32_t size) const;

    int m_fd = -1;
    Format m_format;
    std::vector<Chunk> m_chunks;
    uint16_t m_streamTag = 0;      // "00" of "00dc": the video stream's number as two digits
    int64_t m_scanPos = 0;         // next chunk header to read
    int64_t m_lengthOffset = -1;   // the stream header's length: 0 until the file is finished
    bool m_keyFromPicture = false; // key frames are told by their picture header (MPEG-4)
    bool m_complete = false;
    bool m_indexRead = false; // idx1 gave the chunks
    bool m_extended = false;  // an AVIX part was walked into
    int64_t m_finishedSlots = 0;
};
