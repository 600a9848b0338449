#include "recording/PictureBoard.h"

extern "C" {
#include <libavutil/frame.h>
}

bool PictureBoard::Wanted(int camera) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_slots.find(camera);
    return it != m_slots.end() && Clock::now() - it->second.askedAt < kInterest;
}

void PictureBoard::Publish(int camera, const AVFrame* picture)
{
    // A new reference to the same buffers: the camera's next picture goes to
    // new ones while a viewer still holds this.
    AVFrame* clone = av_frame_clone(picture);
    if (!clone)
        return;
    std::shared_ptr<const AVFrame> shared(clone, [](const AVFrame* frame) {
        AVFrame* owned = const_cast<AVFrame*>(frame);
        av_frame_free(&owned);
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[camera];
    slot.picture.frame = std::move(shared);
    ++slot.picture.sequence;
}

PictureBoard::Picture PictureBoard::Latest(int camera)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[camera];
    slot.askedAt = Clock::now();
    return slot.picture;
}
