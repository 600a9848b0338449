/*
 * Indexes the frames of the first readable video track of an MP4 file, plain or fragmented, from
 * its box tables and without reading any frame data. Scan() walks the top-level boxes from
 * m_scanPos. The moov gives the track, its defaults and, in a plain file, the whole sample table
 * through LoadSampleTables(); each moof adds samples through ReadMoof() and ReadTraf(). New
 * samples wait in m_pending, and TakeWrittenSamples() moves them into m_samples once their data
 * lies wholly on disk. AddSample() shifts all times so that the first sample shown starts at zero,
 * and Refresh() carries the walk on until m_complete is set.
 */
#include "media/Mp4Index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// Packs big-endian, to compare with what Be32 reads from a box header; for example 'moov' gives
// 0x6D6F6F76.
constexpr uint32_t Tag(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint32_t(uint8_t(d));
}

constexpr uint32_t kMoov = Tag('m', 'o', 'o', 'v');
constexpr uint32_t kMoof = Tag('m', 'o', 'o', 'f');
constexpr uint32_t kMfra = Tag('m', 'f', 'r', 'a');
constexpr uint32_t kTrak = Tag('t', 'r', 'a', 'k');
constexpr uint32_t kTkhd = Tag('t', 'k', 'h', 'd');
constexpr uint32_t kMdia = Tag('m', 'd', 'i', 'a');
constexpr uint32_t kMdhd = Tag('m', 'd', 'h', 'd');
constexpr uint32_t kHdlr = Tag('h', 'd', 'l', 'r');
constexpr uint32_t kMinf = Tag('m', 'i', 'n', 'f');
constexpr uint32_t kStbl = Tag('s', 't', 'b', 'l');
constexpr uint32_t kStsd = Tag('s', 't', 's', 'd');
constexpr uint32_t kStts = Tag('s', 't', 't', 's');
constexpr uint32_t kCtts = Tag('c', 't', 't', 's');
constexpr uint32_t kStsz = Tag('s', 't', 's', 'z');
constexpr uint32_t kStsc = Tag('s', 't', 's', 'c');
constexpr uint32_t kStco = Tag('s', 't', 'c', 'o');
constexpr uint32_t kCo64 = Tag('c', 'o', '6', '4');
constexpr uint32_t kStss = Tag('s', 't', 's', 's');
constexpr uint32_t kMvex = Tag('m', 'v', 'e', 'x');
constexpr uint32_t kTrex = Tag('t', 'r', 'e', 'x');
constexpr uint32_t kTraf = Tag('t', 'r', 'a', 'f');
constexpr uint32_t kTfhd = Tag('t', 'f', 'h', 'd');
constexpr uint32_t kTfdt = Tag('t', 'f', 'd', 't');
constexpr uint32_t kTrun = Tag('t', 'r', 'u', 'n');
constexpr uint32_t kVide = Tag('v', 'i', 'd', 'e');
constexpr uint32_t kAvc1 = Tag('a', 'v', 'c', '1');
constexpr uint32_t kAvc3 = Tag('a', 'v', 'c', '3');
constexpr uint32_t kAvcC = Tag('a', 'v', 'c', 'C');
constexpr uint32_t kHvc1 = Tag('h', 'v', 'c', '1');
constexpr uint32_t kHev1 = Tag('h', 'e', 'v', '1');
constexpr uint32_t kHvcC = Tag('h', 'v', 'c', 'C');

// sample_is_non_sync_sample of the sample flags.
constexpr uint32_t kNonSync = 0x00010000;
// A moov or moof larger than this is no box of ours: the walk has lost its way.
constexpr uint64_t kLargestTableBox = 256u << 20;
// The fixed part of a VisualSampleEntry after its box header.
constexpr size_t kVisualEntryBytes = 78;

uint32_t Be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The high word comes first, as MP4 stores 64-bit fields.
uint64_t Be64(const uint8_t* p)
{
    return uint64_t(Be32(p)) << 32 | Be32(p + 4);
}

// Gives -1 when fstat fails. Every test of the form pos + n <= fileSize then fails, so a scan
// reads nothing.
int64_t FileSize(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

// The boxes inside a box's payload, one after the other.
class Boxes
{
  public:
    Boxes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    // The next box: its type, payload and payload size. False at the end or
    // at a box that does not fit.
    bool Next(uint32_t& type, const uint8_t*& payload, size_t& payloadSize)
    {
        // A box header needs 8 bytes, so fewer bytes left ends the walk.
        if (m_pos + 8 > m_size)
            return false;
        uint64_t size = Be32(m_data + m_pos);
        type = Be32(m_data + m_pos + 4);
        size_t header = 8;
        // A size of 1 means the real size is a 64-bit field after the type, which makes the header
        // 16 bytes.
        if (size == 1) {
            if (m_pos + 16 > m_size)
                return false;
            size = Be64(m_data + m_pos + 8);
            header = 16;
        } else if (size == 0) {
            size = m_size - m_pos;
        }
        // A size smaller than its own header, or reaching past the data, ends the walk instead of
        // moving m_pos backwards or out of range.
        if (size < header || size > m_size - m_pos)
            return false;
        payload = m_data + m_pos + header;
        payloadSize = size_t(size) - header;
        // Advances by the whole box, so the next call starts at the sibling that follows it.
        m_pos += size_t(size);
        return true;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A full box's payload read field by field; reads past its end give zeros
// and mark it bad.
class Reader
{
  public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Ok() const { return m_ok; }
    size_t Left() const { return m_size - m_pos; }
    const uint8_t* Here() const { return m_data + m_pos; }
    // Skipping past the end marks the reader bad and parks it at the end, so every later read
    // gives zero.
    void Skip(size_t n)
    {
        if (n > Left()) {
            m_ok = false;
            m_pos = m_size;
        } else {
            m_pos += n;
        }
    }
    uint8_t U8() { return Has(1) ? m_data[m_pos++] : 0; }
    uint32_t U16()
    {
        if (!Has(2))
            return 0;
        m_pos += 2;
        return uint32_t(m_data[m_pos - 2]) << 8 | m_data[m_pos - 1];
    }
    uint32_t U32()
    {
        if (!Has(4))
            return 0;
        m_pos += 4;
        return Be32(m_data + m_pos - 4);
    }
    uint64_t U64()
    {
        if (!Has(8))
            return 0;
        m_pos += 8;
        return Be64(m_data + m_pos - 8);
    }

  private:
    // Once one read falls short, m_pos sits at m_size and every later read fails too. Callers can
    // therefore check Ok() once after a series of reads.
    bool Has(size_t n)
    {
        if (Left() >= n)
            return true;
        m_ok = false;
        m_pos = m_size;
        return false;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

} // namespace

// What the moov says of one track.
struct Mp4Index::Track
{
    uint32_t id = 0;
    // Ticks per second of the track's times, from mdhd. A value of 0 keeps the track from being
    // chosen.
    uint32_t timeScale = 0;
    uint32_t handlerType = 0;
    std::string handlerName;
    Decoding decoding;
    // Set only when the first entry of stsd is H.264 or HEVC.
    bool codecKnown = false;
    // Sample tables, present in a plain MP4 (empty in a fragmented one).
    std::vector<std::pair<uint32_t, uint32_t>> stts; // count, delta
    std::vector<std::pair<uint32_t, int32_t>> ctts;  // count, offset
    // The size shared by all samples, from stsz. A value of 0 means each sample's size is listed
    // in sizes.
    uint32_t stszSize = 0;
    // The number of samples in the track. It is 0 in a fragmented file, whose samples come from
    // the moofs.
    uint32_t stszCount = 0;
    std::vector<uint32_t> sizes;
    struct Run
    {
        // firstChunk is 1-based, and a run covers the chunks up to the next run's firstChunk.
        uint32_t firstChunk, samplesPerChunk;
    };
    std::vector<Run> stsc;
    std::vector<uint64_t> chunkOffsets;
    // Without an stss every sample counts as a sync sample.
    bool haveStss = false;
    std::vector<uint32_t> stss; // 1-based sync sample numbers
};

namespace {

// Reads the codec from the first sample entry. avc1 and avc3 are taken as H.264, hvc1 and hev1 as
// HEVC, and anything else leaves known false.
void ReadStsd(const uint8_t* p, size_t size, MediaIndex::Decoding& decoding, bool& known)
{
    Reader r(p, size);
    r.Skip(4);
    // An entry count of zero, or a box too short to hold the count, leaves the track unknown.
    if (r.U32() == 0 || !r.Ok())
        return;
    // The first entry describes the track's samples.
    Boxes entries(r.Here(), r.Left());
    uint32_t type = 0;
    const uint8_t* entry = nullptr;
    size_t entrySize = 0;
    // The entry must hold a whole VisualSampleEntry before its child boxes can be read.
    if (!entries.Next(type, entry, entrySize) || entrySize < kVisualEntryBytes)
        return;
    uint32_t configType = 0;
    if (type == kAvc1 || type == kAvc3) {
        decoding.codecId = AV_CODEC_ID_H264;
        configType = kAvcC;
    } else if (type == kHvc1 || type == kHev1) {
        decoding.codecId = AV_CODEC_ID_HEVC;
        configType = kHvcC;
    } else {
        return;
    }
    // Reverses the four bytes: Tag builds big-endian values, while a libavcodec codec tag keeps
    // its first character in the low byte.
    decoding.codecTag = (type >> 24) | ((type >> 8) & 0xff00) | ((type << 8) & 0xff0000) | (type << 24);
    // Width and height sit 24 bytes into the entry, after 6 reserved bytes, the data reference
    // index and 16 bytes of pre-defined and reserved fields.
    decoding.width = int(uint32_t(entry[24]) << 8 | entry[25]);
    decoding.height = int(uint32_t(entry[26]) << 8 | entry[27]);
    // Child boxes follow the 78 fixed bytes. The payload of the avcC or hvcC box is kept as it is
    // stored, as the decoder's extradata.
    Boxes children(entry + kVisualEntryBytes, entrySize - kVisualEntryBytes);
    const uint8_t* child = nullptr;
    size_t childSize = 0;
    while (children.Next(type, child, childSize)) {
        // If the config box occurs more than once, the last one wins.
        if (type == configType)
            decoding.extradata.assign(child, child + childSize);
    }
    // Set even when no config box was found, so extradata may be empty.
    known = true;
}

// The name is what the hdlr payload holds after its fixed 24 bytes. A payload of 24 bytes or less
// gives an empty name.
std::string HandlerNameOf(const uint8_t* p, size_t size)
{
    // version and flags, pre_defined, handler_type, three reserved words, then the name.
    if (size <= 24)
        return {};
    // For example, the bytes 05 'V' 'i' 'd' 'e' 'o' make a 6-byte name whose first byte, 5, is one
    // less than its length, so that count byte is dropped.
    std::string name(reinterpret_cast<const char*>(p + 24), size - 24);
    // QuickTime writers count the name's length in its first byte.
    if (!name.empty() && uint8_t(name[0]) == name.size() - 1)
        name.erase(0, 1);
    // The name ends at its first NUL, if it has one.
    const size_t end = name.find('\0');
    if (end != std::string::npos)
        name.resize(end);
    return name;
}

} // namespace

Mp4Index::~Mp4Index()
{
    Close();
}

// Resets the descriptor and the parsed state, so a later Open starts afresh.
void Mp4Index::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_haveTrack = false;
    m_complete = false;
    m_fragmented = false;
    m_trackId = 0;
    m_timeScale = 0;
    m_handlerName.clear();
    m_decoding = Decoding();
    m_defaultDuration = m_defaultSize = m_defaultFlags = 0;
    m_scanPos = 0;
    m_nextDts = 0;
    m_originTicks = 0;
    m_haveOrigin = false;
    m_samples.clear();
    m_pending.clear();
}

// Open succeeds only when the first Scan found a video track this code reads. A file whose moov is
// not yet written, or not wholly on disk, therefore comes back Unreadable.
MediaIndex::OpenResult Mp4Index::Open(const std::string& path)
{
    Close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return errno == ENOENT ? OpenResult::Missing : OpenResult::Unreadable;
    Scan();
    if (!m_haveTrack) {
        Close();
        return OpenResult::Unreadable;
    }
    return OpenResult::Opened;
}

bool Mp4Index::ReadAt(int64_t offset, void* buffer, size_t size) const
{
    return MediaIndex::ReadAt(m_fd, offset, buffer, size);
}

// Returns true only when samples moved into m_samples. Pending samples whose data has now arrived
// count as new ones too.
bool Mp4Index::Refresh()
{
    if (m_fd < 0 || m_complete)
        return false;
    const size_t before = m_samples.size();
    Scan();
    return m_samples.size() > before;
}

void Mp4Index::Scan()
{
    const int64_t fileSize = FileSize(m_fd);
    // Samples left pending from an earlier fragment go first. New boxes are read only when none
    // remain, which keeps m_samples in file order.
    TakeWrittenSamples(fileSize);
    // Frames of a fragment whose data is not all there yet come first.
    if (!m_pending.empty())
        return;
    // Each pass reads the header of one top-level box at m_scanPos.
    while (!m_complete && m_scanPos + 8 <= fileSize) {
        uint8_t head[16];
        if (!ReadAt(m_scanPos, head, 8))
            return;
        uint64_t size = Be32(head);
        const uint32_t type = Be32(head + 4);
        int64_t headerSize = 8;
        // A 64-bit size, as used by a box larger than 4 GiB.
        if (size == 1) {
            if (m_scanPos + 16 > fileSize || !ReadAt(m_scanPos + 8, head + 8, 8))
                return;
            size = Be64(head + 8);
            headerSize = 16;
        } else if (size == 0) {
            return; // a box up to the file's end: a plain file's data still being written
        }
        // The upper bound keeps next, computed below, within int64_t for any scan position below
        // the same bound.
        if (size < uint64_t(headerSize) || size > uint64_t(INT64_MAX / 2)) {
            m_complete = true; // garbage: nothing after it can be trusted
            return;
        }
        const int64_t next = m_scanPos + int64_t(size);
        // Only moov and moof are read into memory. mdat and all other boxes are stepped over by
        // their size, so frame data is never read here.
        if (type == kMoov || type == kMoof) {
            if (size > kLargestTableBox) {
                m_complete = true;
                return;
            }
            if (next > fileSize)
                return; // not all written yet
            // The payload is read whole without its header, and the kLargestTableBox check above
            // keeps this buffer bounded.
            std::vector<uint8_t> box(size_t(size) - size_t(headerSize));
            if (!ReadAt(m_scanPos + headerSize, box.data(), box.size()))
                return;
            if (type == kMoov) {
                // Once a track has been found, a later moov is ignored. A first moov without a
                // usable video track ends the scan.
                if (!m_haveTrack && !ReadMoov(box)) {
                    m_complete = true; // no video track this program reads
                    return;
                }
            } else if (m_haveTrack) {
                // Fragments count only once the track is known, so a moof before the moov is
                // stepped over. The moof's own start is passed as the default base for its data
                // offsets.
                m_fragmented = true;
                ReadMoof(box, m_scanPos);
            }
        } else if (type == kMfra) {
            // The mfra box closes a fragmented file, and it marks the end only once it is wholly
            // written.
            if (next > fileSize)
                return;        // the trailer is being written
            m_complete = true; // the writer finished the file
        }
        // The walk moves past a box only after handling it. A box cut short returns earlier and is
        // read again from its start on the next call.
        m_scanPos = next;
        // Samples whose data is already on disk move at once. If any remain pending, the walk
        // stops, so later fragments cannot overtake them.
        TakeWrittenSamples(fileSize);
        if (!m_pending.empty())
            return;
    }
}

// Moves the leading run of pending samples whose bytes end at or before fileSize, and stops at the
// first one not yet wholly written even if later ones are. For example, with pending samples at
// 1000 and 1500 of 500 bytes each and a fileSize of 1800, the first moves (it ends at 1500) and
// the second stays (it ends at 2000).
void Mp4Index::TakeWrittenSamples(int64_t fileSize)
{
    size_t taken = 0;
    while (taken < m_pending.size() && m_pending[taken].offset + m_pending[taken].size <= fileSize)
        ++taken;
    m_samples.insert(m_samples.end(), m_pending.begin(), m_pending.begin() + ptrdiff_t(taken));
    m_pending.erase(m_pending.begin(), m_pending.begin() + ptrdiff_t(taken));
}

void Mp4Index::AddSample(Sample sample, std::vector<Sample>& to)
{
    // The file starts with its first frame: a stream with B-frames shows its
    // first (key) frame after a decoding delay, which is no part of the time.
    if (!m_haveOrigin) {
        m_originTicks = sample.pts;
        m_haveOrigin = true;
    }
    // Both times shift by the same amount, so a frame decoded before the first frame shown gets a
    // negative dts.
    sample.pts -= m_originTicks;
    sample.dts -= m_originTicks;
    // For example, a pts of 3003 at a time scale of 90000 gives 3003 * 1000 / 90000 = 33 ms,
    // rounded down.
    sample.timeMs = m_timeScale > 0 ? sample.pts * 1000 / int64_t(m_timeScale) : 0;
    to.push_back(sample);
}

// Gathers the id, time scale, handler, codec and sample tables of every trak, and the defaults of
// every trex. It then picks one track and copies what later steps need into the members.
bool Mp4Index::ReadMoov(const std::vector<uint8_t>& moov)
{
    std::vector<Track> tracks;
    // The trex defaults in order: duration, size, flags.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> trex; // track, defaults
    Boxes top(moov.data(), moov.size());
    uint32_t type = 0;
    const uint8_t* p = nullptr;
    size_t size = 0;
    while (top.Next(type, p, size)) {
        // mvex appears in fragmented files. Its trex boxes give the per-track sample defaults that
        // tfhd and trun may override.
        if (type == kMvex) {
            Boxes mvex(p, size);
            while (mvex.Next(type, p, size)) {
                if (type != kTrex)
                    continue;
                Reader r(p, size);
                r.Skip(4);
                const uint32_t id = r.U32();
                r.Skip(4); // sample description index
                // The elements of a braced list are evaluated left to right, so the three words
                // are read in their file order: duration, size, flags.
                std::vector<uint32_t> defaults{r.U32(), r.U32(), r.U32()};
                if (r.Ok())
                    trex.emplace_back(id, defaults);
            }
            continue;
        }
        if (type != kTrak)
            continue;
        Track track;
        Boxes trak(p, size);
        const uint8_t* q = nullptr;
        size_t qSize = 0;
        while (trak.Next(type, q, qSize)) {
            // After version and flags, tkhd holds 64-bit creation and modification times in
            // version 1 (16 bytes) or 32-bit ones in version 0 (8 bytes), then the track id.
            if (type == kTkhd) {
                Reader r(q, qSize);
                const uint8_t version = r.U8();
                r.Skip(3 + (version == 1 ? 16 : 8));
                track.id = r.U32();
            }
            if (type != kMdia)
                continue;
            Boxes mdia(q, qSize);
            // top and trak keep their own positions, so p and size can be reused here as outputs.
            while (mdia.Next(type, p, size)) {
                if (type == kMdhd) {
                    Reader r(p, size);
                    // mdhd has the same layout as tkhd up to this point, so the time scale follows
                    // the two times.
                    const uint8_t version = r.U8();
                    r.Skip(3 + (version == 1 ? 16 : 8));
                    track.timeScale = r.U32();
                } else if (type == kHdlr && size >= 12) {
                    track.handlerType = Be32(p + 8);
                    track.handlerName = HandlerNameOf(p, size);
                } else if (type == kMinf) {
                    Boxes minf(p, size);
                    const uint8_t* s = nullptr;
                    size_t sSize = 0;
                    while (minf.Next(type, s, sSize)) {
                        if (type != kStbl)
                            continue;
                        Boxes stbl(s, sSize);
                        const uint8_t* t = nullptr;
                        size_t tSize = 0;
                        while (stbl.Next(type, t, tSize)) {
                            // Every sample table box starts with version and flags, which the
                            // Reader skips. stsd gets its whole payload, because ReadStsd skips
                            // them itself.
                            Reader r(t, tSize);
                            r.Skip(4);
                            if (type == kStsd) {
                                ReadStsd(t, tSize, track.decoding, track.codecKnown);
                            } else if (type == kStts) {
                                // Each table loop ends at the first read that falls short, so a
                                // count larger than the box cannot run it past the data.
                                for (uint32_t n = r.U32(); n > 0 && r.Ok(); --n) {
                                    const uint32_t count = r.U32();
                                    track.stts.emplace_back(count, r.U32());
                                }
                            } else if (type == kCtts) {
                                for (uint32_t n = r.U32(); n > 0 && r.Ok(); --n) {
                                    const uint32_t count = r.U32();
                                    // Composition offsets are taken as signed, as version 1 of
                                    // ctts stores them.
                                    track.ctts.emplace_back(count, int32_t(r.U32()));
                                }
                            } else if (type == kStsz) {
                                track.stszSize = r.U32();
                                track.stszCount = r.U32();
                                // A nonzero stszSize means every sample has that size and no table
                                // follows.
                                if (track.stszSize == 0)
                                    for (uint32_t n = track.stszCount; n > 0 && r.Ok(); --n)
                                        track.sizes.push_back(r.U32());
                            } else if (type == kStsc) {
                                for (uint32_t n = r.U32(); n > 0 && r.Ok(); --n) {
                                    const uint32_t first = r.U32();
                                    const uint32_t perChunk = r.U32();
                                    // The sample description index is not used.
                                    r.Skip(4);
                                    track.stsc.push_back({first, perChunk});
                                }
                            } else if (type == kStco || type == kCo64) {
                                for (uint32_t n = r.U32(); n > 0 && r.Ok(); --n)
                                    track.chunkOffsets.push_back(type == kStco ? r.U32() : r.U64());
                            } else if (type == kStss) {
                                // An stss that is present but empty marks no sample as key, unlike
                                // an absent one, which marks all of them.
                                track.haveStss = true;
                                for (uint32_t n = r.U32(); n > 0 && r.Ok(); --n)
                                    track.stss.push_back(r.U32());
                            }
                        }
                    }
                }
            }
        }
        tracks.push_back(std::move(track));
    }
    // The first track in file order that is video, has a known codec and has a nonzero time scale
    // is chosen.
    const auto video = std::find_if(tracks.begin(), tracks.end(), [](const Track& t) {
        return t.handlerType == kVide && t.codecKnown && t.timeScale > 0;
    });
    if (video == tracks.end())
        return false;
    m_trackId = video->id;
    m_timeScale = video->timeScale;
    m_handlerName = video->handlerName;
    m_decoding = video->decoding;
    // If several trex boxes name the track, the last one's defaults stay.
    for (const auto& [id, defaults] : trex) {
        if (id == m_trackId) {
            m_defaultDuration = defaults[0];
            m_defaultSize = defaults[1];
            m_defaultFlags = defaults[2];
        }
    }
    m_haveTrack = true;
    // A plain file's moov counts its samples. A fragmented file's moov counts none, and its
    // samples come from the moofs.
    if (video->stszCount > 0)
        return LoadSampleTables(*video);
    return true;
}

// A plain MP4's samples: sizes (stsz), chunks and their offsets (stsc,
// stco), durations (stts), composition offsets (ctts) and sync samples (stss).
bool Mp4Index::LoadSampleTables(const Track& track)
{
    const uint32_t count = track.stszCount;
    // Varying sizes need one entry per sample, and at least one stsc run is needed to place any
    // sample.
    if ((track.stszSize == 0 && track.sizes.size() != count) || track.stsc.empty())
        return false;
    std::vector<Sample> samples(count);
    // Offsets: the chunks in order, each run of stsc giving samples per chunk.
    size_t sample = 0;
    for (size_t run = 0; run < track.stsc.size() && sample < count; ++run) {
        const uint32_t first = track.stsc[run].firstChunk;
        // A run ends where the next run begins, and the last run reaches the last chunk. For
        // example, runs {1, 2} and {3, 1} over 4 chunks put 2 samples in each of chunks 1 and 2
        // and 1 in each of chunks 3 and 4, 6 samples in all.
        const uint32_t last = run + 1 < track.stsc.size() ? track.stsc[run + 1].firstChunk
                                                          : uint32_t(track.chunkOffsets.size() + 1);
        // Chunk numbers are 1-based and runs must not go backwards.
        if (first == 0 || last < first)
            return false;
        for (uint32_t chunk = first; chunk < last && sample < count; ++chunk) {
            if (chunk > track.chunkOffsets.size())
                return false;
            // Within a chunk, samples lie back to back: each starts at the previous one's offset
            // plus its size.
            int64_t offset = int64_t(track.chunkOffsets[chunk - 1]);
            for (uint32_t i = 0; i < track.stsc[run].samplesPerChunk && sample < count; ++i, ++sample) {
                samples[sample].offset = offset;
                samples[sample].size = track.stszSize ? track.stszSize : track.sizes[sample];
                offset += samples[sample].size;
            }
        }
    }
    // Tables that place fewer samples than stsz counts make this return false.
    if (sample < count)
        return false;
    // Decode times add up the stts deltas from 0. For example, runs {2, 1000} and {1, 500} give
    // dts 0, 1000 and 2000, with durations 1000, 1000 and 500.
    int64_t dts = 0;
    sample = 0;
    for (const auto& [runCount, delta] : track.stts)
        for (uint32_t i = 0; i < runCount && sample < count; ++i, ++sample) {
            samples[sample].dts = dts;
            samples[sample].duration = delta;
            dts += delta;
        }
    sample = 0;
    // The ctts offsets are parked in pts and added to dts in the last loop.
    for (const auto& [runCount, offset] : track.ctts)
        for (uint32_t i = 0; i < runCount && sample < count; ++i, ++sample)
            samples[sample].pts = offset;
    // Without stss every sample is key. With it, only the listed 1-based numbers are, and numbers
    // out of range are ignored.
    for (size_t i = 0; i < count; ++i)
        samples[i].key = !track.haveStss;
    for (uint32_t number : track.stss)
        if (number >= 1 && number <= count)
            samples[number - 1].key = true;
    // Samples go to m_pending, and TakeWrittenSamples moves only those whose data is on disk.
    for (Sample& s : samples) {
        s.pts += s.dts;
        AddSample(s, m_pending);
    }
    // Written at the end by the muxer: the file is finished.
    m_complete = true;
    return true;
}

// Only traf boxes are read. moofPos is where the moof box itself starts.
void Mp4Index::ReadMoof(const std::vector<uint8_t>& moof, int64_t moofPos)
{
    Boxes boxes(moof.data(), moof.size());
    uint32_t type = 0;
    const uint8_t* p = nullptr;
    size_t size = 0;
    while (boxes.Next(type, p, size))
        if (type == kTraf)
            ReadTraf(p, size, moofPos);
}

// Turns one track fragment into samples. tfhd picks the track and may replace the base and the
// defaults, tfdt sets the decode time, and each trun lists samples whose missing fields take those
// defaults.
void Mp4Index::ReadTraf(const uint8_t* data, size_t dataSize, int64_t moofPos)
{
    Boxes boxes(data, dataSize);
    uint32_t type = 0;
    const uint8_t* p = nullptr;
    size_t size = 0;
    // The base starts at the moof's start, and tfhd flag 0x1 replaces it with an explicit base
    // data offset.
    int64_t base = moofPos;
    // The trex defaults apply only unless this traf's tfhd overrides them.
    uint32_t duration = m_defaultDuration;
    uint32_t sampleSize = m_defaultSize;
    uint32_t flags = m_defaultFlags;
    // Until a tfhd names this track, tfdt and trun boxes are passed over.
    bool ours = false;
    int64_t dataPos = -1; // where the next run's data follows on without an offset of its own
    while (boxes.Next(type, p, size)) {
        Reader r(p, size);
        const uint32_t versionFlags = r.U32();
        // The low 24 bits are the flags and the top 8 bits the version.
        const uint32_t boxFlags = versionFlags & 0xffffff;
        if (type == kTfhd) {
            ours = r.U32() == m_trackId;
            if (boxFlags & 0x1)
                base = int64_t(r.U64());
            // Flag 0x2 is the sample description index, which is not used.
            if (boxFlags & 0x2)
                r.Skip(4);
            if (boxFlags & 0x8)
                duration = r.U32();
            if (boxFlags & 0x10)
                sampleSize = r.U32();
            if (boxFlags & 0x20)
                flags = r.U32();
            if (!r.Ok())
                return;
        } else if (type == kTfdt && ours) {
            // Version 1 of tfdt has a 64-bit decode time. It replaces the running dts carried over
            // from earlier fragments.
            const uint64_t decodeTime = (versionFlags >> 24) == 1 ? r.U64() : r.U32();
            if (r.Ok())
                m_nextDts = int64_t(decodeTime);
        } else if (type == kTrun && ours) {
            const uint32_t count = r.U32();
            // Without a data offset of its own, a run follows the previous run's data, or starts
            // at the base if it is the first run.
            int64_t pos = dataPos < 0 ? base : dataPos;
            if (boxFlags & 0x1)
                pos = base + int32_t(r.U32());
            uint32_t firstFlags = flags;
            // Flag 0x4 is a flags word that replaces the flags of the first sample only.
            const bool haveFirstFlags = (boxFlags & 0x4) != 0;
            if (haveFirstFlags)
                firstFlags = r.U32();
            for (uint32_t i = 0; i < count && r.Ok(); ++i) {
                Sample sample;
                // Flags 0x100, 0x200, 0x400 and 0x800 tell which per-sample fields are present, in
                // that order, and absent fields take the defaults.
                sample.duration = (boxFlags & 0x100) ? r.U32() : duration;
                sample.size = (boxFlags & 0x200) ? r.U32() : sampleSize;
                uint32_t sampleFlags = (boxFlags & 0x400) ? r.U32() : flags;
                if (i == 0 && haveFirstFlags)
                    sampleFlags = firstFlags;
                // The composition offset is read as signed, as version 1 of trun stores it.
                const int64_t cto = (boxFlags & 0x800) ? int64_t(int32_t(r.U32())) : 0;
                // A trun shorter than its count stops before a sample with zeroed fields is added.
                if (!r.Ok())
                    break;
                sample.offset = pos;
                sample.dts = m_nextDts;
                sample.pts = m_nextDts + cto;
                // A sample is key unless its non-sync bit is set.
                sample.key = (sampleFlags & kNonSync) == 0;
                pos += sample.size;
                // dts runs on across truns and fragments unless a tfdt resets it.
                m_nextDts += sample.duration;
                AddSample(sample, m_pending);
            }
            dataPos = pos;
        }
    }
}

// An empty index or a negative slot gives 0. A slot past the last gives the end of the last frame,
// its pts plus its duration: for example, 89100 + 900 at a time scale of 90000 gives 1000 ms.
int64_t Mp4Index::SlotOffsetMs(int64_t slot) const
{
    if (m_samples.empty() || slot < 0)
        return 0;
    if (slot < SlotCount())
        return m_samples[size_t(slot)].timeMs;
    const Sample& last = m_samples.back();
    return m_timeScale > 0 ? (last.pts + last.duration) * 1000 / int64_t(m_timeScale) : last.timeMs;
}

int64_t Mp4Index::SlotAtMs(int64_t offsetMs) const
{
    if (offsetMs < 0)
        return -1;
    // An empty index, or a time at or past EndMs, gives SlotCount().
    if (m_samples.empty() || offsetMs >= EndMs())
        return SlotCount();
    // upper_bound finds the first sample whose timeMs is after offsetMs, and the slot before it is
    // the result. For example, with times 0, 40 and 80 and an offsetMs of 50, it stops at index 2
    // and the slot is 1.
    const auto after = std::upper_bound(m_samples.begin(), m_samples.end(), offsetMs,
                                        [](int64_t ms, const Sample& s) { return ms < s.timeMs; });
    return int64_t(after - m_samples.begin()) - 1;
}

bool Mp4Index::ReadChunk(int64_t slot, std::vector<uint8_t>& data) const
{
    if (slot < 0 || slot >= SlotCount())
        return false;
    const Sample& sample = m_samples[size_t(slot)];
    data.resize(sample.size);
    // A zero-size sample gives empty data and succeeds without reading the file.
    return sample.size == 0 || ReadAt(sample.offset, data.data(), sample.size);
}
