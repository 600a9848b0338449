/*
 * Caches one JPEG per camera and rounded box in a map of entries, each with its own lock and
 * encoder. The map lock is held only for the lookup and the entry lock for encoding, so different
 * sizes encode in parallel while viewers of the same size wait and then reuse the result.
 */
#include "web/LivePictures.h"

#include "web/WebBackend.h"

namespace {

// Example: 250 becomes (250 + 79) / 80 * 80 = 320; 0 or less stays 0, the picture's own size.
int RoundUp(int box)
{
    return box <= 0 ? 0
                    : (box + LivePictures::kBoxStep - 1) / LivePictures::kBoxStep * LivePictures::kBoxStep;
}

} // namespace

bool LivePictures::Get(int camera, int boxWidth, int boxHeight, uint64_t& sequence,
                       std::shared_ptr<const std::string>& jpeg)
{
    const WebPicture picture = m_backend.LatestPicture(camera);
    // Sequence 0 means the camera has had no picture yet.
    if (!picture.frame || picture.sequence == 0)
        return false;
    boxWidth = RoundUp(boxWidth);
    boxHeight = RoundUp(boxHeight);
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& slot = m_entries[std::make_tuple(camera, boxWidth, boxHeight)];
        if (!slot) {
            // Sizes nobody watches any more go when the table is full; an
            // entry in use lives on in its viewers' hands until they finish.
            if (m_entries.size() > kMaxEntries) {
                for (auto it = m_entries.begin(); it != m_entries.end();) {
                    // A use count of 1 means only the map holds the entry, so no viewer is using
                    // it.
                    it = it->second && it->second.use_count() == 1 ? m_entries.erase(it) : std::next(it);
                }
            }
            slot = std::make_shared<Entry>();
        }
        entry = slot;
    }
    std::lock_guard<std::mutex> lock(entry->mutex);
    // Encodes only when the backend's picture has changed; otherwise the stored JPEG is shared.
    if (entry->sequence != picture.sequence) {
        auto encoded = std::make_shared<std::string>();
        if (!entry->encoder.Encode(picture.frame.get(), boxWidth, boxHeight, *encoded))
            return false;
        entry->jpeg = std::move(encoded);
        entry->sequence = picture.sequence;
        // Here the map lock is taken inside the entry lock; above, it is released before the entry
        // lock is taken, so the two are never taken in the opposite order.
        std::lock_guard<std::mutex> count(m_mutex);
        ++m_encoded;
    }
    sequence = entry->sequence;
    jpeg = entry->jpeg;
    return true;
}

int64_t LivePictures::Encoded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_encoded;
}
