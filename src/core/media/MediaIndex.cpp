/*
 * Chooses the index class for a file by its container, and gives every container the same
 * nearest-slot searches and a read that carries on after short reads.
 */
#include "media/MediaIndex.h"

#include "media/AviIndex.h"
#include "media/Mp4Index.h"
#include "media/RecordingName.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

std::unique_ptr<MediaIndex> MediaIndex::ForFile(const std::string& path)
{
    switch (ContainerOfFile(path)) {
    case Container::Mp4:
        return std::make_unique<Mp4Index>();
    case Container::Avi:
        break;
    }
    // Any container other than MP4 is read as AVI.
    return std::make_unique<AviIndex>();
}

int64_t MediaIndex::PictureAtOrBefore(int64_t slot) const
{
    // The start is clamped to the last slot, so a slot past the end searches from the last one.
    // With no slots the loop never runs and the result is -1.
    for (slot = std::min(slot, SlotCount() - 1); slot >= 0; --slot)
        if (IsPicture(slot))
            return slot;
    return -1;
}

int64_t MediaIndex::PictureAtOrAfter(int64_t slot) const
{
    const int64_t count = SlotCount();
    for (slot = std::max<int64_t>(slot, 0); slot < count; ++slot)
        if (IsPicture(slot))
            return slot;
    return -1;
}

int64_t MediaIndex::KeyAtOrBefore(int64_t slot) const
{
    for (slot = std::min(slot, SlotCount() - 1); slot >= 0; --slot)
        if (IsKey(slot))
            return slot;
    return -1;
}

bool MediaIndex::ReadAt(int fd, int64_t offset, void* buffer, size_t size)
{
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        // pread may return fewer bytes than were asked for, and the loop goes on from where it
        // stopped. An interrupted call is simply tried again.
        const ssize_t got = ::pread(fd, out, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        // A return of 0 means the file ends before the bytes asked for, as in a file still being
        // written.
        if (got <= 0)
            return false;
        out += got;
        offset += got;
        size -= size_t(got);
    }
    return true;
}
