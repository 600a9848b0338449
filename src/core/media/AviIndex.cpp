#include "media/AviIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

namespace {

constexpr uint32_t Tag(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

constexpr uint32_t kRiff = Tag('R', 'I', 'F', 'F');
constexpr uint32_t kList = Tag('L', 'I', 'S', 'T');
constexpr uint32_t kAvi = Tag('A', 'V', 'I', ' ');
constexpr uint32_t kAvix = Tag('A', 'V', 'I', 'X');
constexpr uint32_t kHdrl = Tag('h', 'd', 'r', 'l');
constexpr uint32_t kStrl = Tag('s', 't', 'r', 'l');
constexpr uint32_t kStrh = Tag('s', 't', 'r', 'h');
constexpr uint32_t kStrf = Tag('s', 't', 'r', 'f');
constexpr uint32_t kMovi = Tag('m', 'o', 'v', 'i');
constexpr uint32_t kRec = Tag('r', 'e', 'c', ' ');
constexpr uint32_t kIdx1 = Tag('i', 'd', 'x', '1');
constexpr uint32_t kVids = Tag('v', 'i', 'd', 's');
constexpr uint32_t kKeyFrameFlag = 0x10; // AVIIF_KEYFRAME

// A frame larger than this is no frame of ours: the walk has lost its way.
constexpr uint32_t kLargestChunk = 64u << 20;
// Bytes of a frame looked into for its picture type; an MPEG-4 key frame
// carries its stream headers before the picture header.
constexpr size_t kKeyProbeBytes = 160;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int64_t FileSize(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

} // namespace

int CodecIdOfFourcc(uint32_t fourcc)
{
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_id(tables, fourcc);
}

AviIndex::~AviIndex()
{
    Close();
}

void AviIndex::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_chunks.clear();
    m_format = Format();
    m_scanPos = 0;
    m_complete = false;
    m_indexRead = false;
    m_extended = false;
    m_finishedSlots = 0;
    m_lengthOffset = -1;
}

AviIndex::OpenResult AviIndex::Open(const std::string& path)
{
    const OpenResult result = OpenHeaders(path);
    if (result == OpenResult::Opened)
        LoadChunks();
    return result;
}

AviIndex::OpenResult AviIndex::OpenHeaders(const std::string& path)
{
    Close();
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return errno == ENOENT ? OpenResult::Missing : OpenResult::Unreadable;
    if (!ReadHeaders()) {
        Close();
        return OpenResult::Unreadable;
    }
    return OpenResult::Opened;
}

bool AviIndex::ReadAt(int64_t offset, void* buffer, size_t size) const
{
    return MediaIndex::ReadAt(m_fd, offset, buffer, size);
}

bool AviIndex::ReadHeaders()
{
    uint8_t riff[12];
    if (!ReadAt(0, riff, sizeof riff) || Le32(riff) != kRiff || Le32(riff + 8) != kAvi)
        return false;
    // The header list comes first; the muxer writes it complete before any frame.
    uint8_t head[12];
    if (!ReadAt(12, head, sizeof head) || Le32(head) != kList || Le32(head + 8) != kHdrl)
        return false;
    const uint32_t hdrlSize = Le32(head + 4);
    if (hdrlSize < 4 || 20 + int64_t(hdrlSize) > FileSize(m_fd))
        return false;
    std::vector<uint8_t> hdrl(hdrlSize - 4);
    if (!ReadAt(24, hdrl.data(), hdrl.size()))
        return false;

    // The first video stream: its strl's position among the streams names its chunks.
    int streamNumber = 0;
    bool found = false;
    for (size_t p = 0; p + 12 <= hdrl.size() && !found;) {
        const uint32_t tag = Le32(&hdrl[p]);
        const uint32_t size = Le32(&hdrl[p + 4]);
        const size_t end = p + 8 + size + (size & 1);
        if (end > hdrl.size() + 1)
            break;
        if (tag == kList && Le32(&hdrl[p + 8]) == kStrl) {
            const uint8_t* strh = nullptr;
            const uint8_t* strf = nullptr;
            uint32_t strfSize = 0;
            for (size_t q = p + 12; q + 8 <= std::min(end, hdrl.size());) {
                const uint32_t inner = Le32(&hdrl[q]);
                const uint32_t innerSize = Le32(&hdrl[q + 4]);
                if (q + 8 + innerSize > hdrl.size())
                    break;
                if (inner == kStrh && innerSize >= 36)
                    strh = &hdrl[q + 8];
                if (inner == kStrf && innerSize >= 40) {
                    strf = &hdrl[q + 8];
                    strfSize = innerSize;
                }
                q += 8 + innerSize + (innerSize & 1);
            }
            if (strh && strf && Le32(strh) == kVids) {
                m_format.scale = std::max<uint32_t>(1, Le32(strh + 20));
                m_format.rate = std::max<uint32_t>(1, Le32(strh + 24));
                // The stream length, written when the file is finished.
                m_lengthOffset = 24 + int64_t(strh - hdrl.data()) + 32;
                m_format.width = int(int32_t(Le32(strf + 4)));
                m_format.height = std::abs(int(int32_t(Le32(strf + 8))));
                m_format.fourcc = Le32(strf + 16);
                m_format.extradata.assign(strf + 40, strf + strfSize);
                found = true;
                break;
            }
            ++streamNumber;
        }
        p = end;
    }
    if (!found || streamNumber > 99)
        return false;
    m_streamTag = uint16_t('0' + streamNumber / 10) | uint16_t('0' + streamNumber % 10) << 8;
    m_keyFromPicture = CodecIdOfFourcc(m_format.fourcc) == AV_CODEC_ID_MPEG4;
    m_scanPos = 12;
    uint8_t length[4];
    if (ReadAt(m_lengthOffset, length, 4))
        m_finishedSlots = Le32(length);
    return true;
}

void AviIndex::LoadChunks()
{
    m_chunks.clear();
    // A finished file with one RIFF: its idx1 says it all.
    uint8_t riff[8];
    const int64_t fileSize = FileSize(m_fd);
    if (m_finishedSlots > 0 && ReadAt(0, riff, sizeof riff) && 8 + int64_t(Le32(riff + 4)) == fileSize &&
        LoadIdx1(fileSize)) {
        m_complete = true;
        m_indexRead = true;
        return;
    }
    m_chunks.clear();
    m_scanPos = 12;
    Scan();
    m_complete = m_complete || m_finishedSlots > 0;
}

// The idx1 of a one-RIFF file sits after the movi list; its offsets count
// from the movi list's type field (or, in some writers' files, from the file's start).
bool AviIndex::LoadIdx1(int64_t fileSize)
{
    int64_t pos = 12;
    int64_t moviType = -1;
    uint32_t idx1Size = 0;
    int64_t idx1Pos = -1;
    while (pos + 12 <= fileSize) {
        uint8_t h[12];
        if (!ReadAt(pos, h, sizeof h))
            return false;
        const uint32_t size = Le32(h + 4);
        if (Le32(h) == kList && Le32(h + 8) == kMovi)
            moviType = pos + 8;
        if (Le32(h) == kIdx1) {
            idx1Pos = pos + 8;
            idx1Size = size;
            break;
        }
        pos += 8 + int64_t(size) + (size & 1);
    }
    if (moviType < 0 || idx1Pos < 0 || idx1Pos + int64_t(idx1Size) > fileSize)
        return false;
    std::vector<uint8_t> entries(idx1Size);
    if (!ReadAt(idx1Pos, entries.data(), entries.size()))
        return false;
    const uint16_t stream = m_streamTag;
    int64_t base = moviType;
    bool baseChecked = false;
    m_chunks.clear();
    for (size_t i = 0; i + 16 <= entries.size(); i += 16) {
        const uint8_t* e = &entries[i];
        if (uint16_t(e[0] | e[1] << 8) != stream || (e[2] != 'd') || (e[3] != 'c' && e[3] != 'b'))
            continue;
        const uint32_t offset = Le32(e + 8);
        if (!baseChecked) {
            uint8_t tag[4];
            if (!ReadAt(base + offset, tag, 4) || std::memcmp(tag, e, 4) != 0) {
                base = 0;
                if (!ReadAt(offset, tag, 4) || std::memcmp(tag, e, 4) != 0)
                    return false;
            }
            baseChecked = true;
        }
        Chunk chunk;
        chunk.dataOffset = base + offset + 8;
        chunk.size = Le32(e + 12);
        chunk.key = chunk.size > 0 && (Le32(e + 4) & kKeyFrameFlag) != 0;
        m_chunks.push_back(chunk);
    }
    m_scanPos = fileSize;
    return true;
}

bool AviIndex::Refresh()
{
    if (m_fd < 0 || m_complete)
        return false;
    const size_t before = m_chunks.size();
    Scan();
    uint8_t length[4];
    if (ReadAt(m_lengthOffset, length, 4) && Le32(length) > 0) {
        Scan(); // the trailer came after the walk's last look
        m_complete = true;
    }
    return m_chunks.size() > before;
}

// One walk over every chunk: the containers that hold frames (the AVI and
// AVIX RIFFs, movi and rec lists) are entered, anything else is stepped over.
// It stops at the first chunk not wholly on disk and goes on from there on
// the next call; a size no frame could have ends it for good.
void AviIndex::Scan()
{
    const int64_t fileSize = FileSize(m_fd);
    uint8_t buffer[8 + kKeyProbeBytes];
    while (m_scanPos + 8 <= fileSize) {
        if (!ReadAt(m_scanPos, buffer, 8))
            return;
        const uint32_t tag = Le32(buffer);
        const uint32_t size = Le32(buffer + 4);
        if (tag == kRiff || tag == kList) {
            if (m_scanPos + 12 > fileSize)
                return;
            uint8_t type[4];
            if (!ReadAt(m_scanPos + 8, type, 4))
                return;
            const uint32_t kind = Le32(type);
            if ((tag == kRiff && (kind == kAvix || kind == kAvi)) ||
                (tag == kList && (kind == kMovi || kind == kRec))) {
                m_extended = m_extended || kind == kAvix;
                m_scanPos += 12;
                continue;
            }
        }
        const int64_t next = m_scanPos + 8 + int64_t(size) + (size & 1);
        const bool frame = uint16_t(tag & 0xffff) == m_streamTag && ((tag >> 16) & 0xff) == 'd' &&
                           ((tag >> 24) == 'c' || (tag >> 24) == 'b');
        if (frame && size > kLargestChunk) {
            m_scanPos = fileSize; // garbage: nothing after it can be trusted
            m_complete = true;
            return;
        }
        if (m_scanPos + 8 + int64_t(size) > fileSize)
            return; // not all written yet
        if (frame) {
            Chunk chunk;
            chunk.dataOffset = m_scanPos + 8;
            chunk.size = size;
            chunk.key = size > 0 && IsKeyFrame(chunk.dataOffset, size);
            m_chunks.push_back(chunk);
        }
        m_scanPos = next;
    }
}

bool AviIndex::IsKeyFrame(int64_t dataOffset, uint32_t size) const
{
    if (!m_keyFromPicture)
        return m_chunks.empty(); // unknown codec: only the start is safe
    uint8_t data[kKeyProbeBytes];
    const size_t n = std::min<size_t>(size, sizeof data);
    if (!ReadAt(dataOffset, data, n))
        return false;
    // The picture header (VOP start code 00 00 01 B6); its first two bits are
    // the picture type, 0 for an intra picture.
    for (size_t i = 0; i + 4 < n; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB6)
            return (data[i + 4] >> 6) == 0;
    }
    return false;
}

int64_t AviIndex::SlotOffsetMs(int64_t slot) const
{
    return slot * int64_t(m_format.scale) * 1000 / int64_t(m_format.rate);
}

int64_t AviIndex::SlotAtMs(int64_t offsetMs) const
{
    if (offsetMs < 0)
        return -1;
    return offsetMs * int64_t(m_format.rate) / (int64_t(m_format.scale) * 1000);
}

MediaIndex::Decoding AviIndex::DecoderSetup() const
{
    Decoding decoding;
    decoding.codecId = CodecIdOfFourcc(m_format.fourcc);
    decoding.codecTag = m_format.fourcc;
    decoding.width = m_format.width;
    decoding.height = m_format.height;
    decoding.extradata = m_format.extradata;
    return decoding;
}

bool AviIndex::ReadChunk(int64_t slot, std::vector<uint8_t>& data) const
{
    if (slot < 0 || slot >= SlotCount())
        return false;
    const Chunk& chunk = m_chunks[size_t(slot)];
    data.resize(chunk.size);
    return chunk.size == 0 || ReadAt(chunk.dataOffset, data.data(), chunk.size);
}
