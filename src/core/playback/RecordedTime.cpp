#include "playback/RecordedTime.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <ctime>

SharedFrame WithRecordedTime(const SharedFrame& picture, int64_t ms, TimeLabel& label)
{
    if (!picture || (picture->format != AV_PIX_FMT_YUV420P && picture->format != AV_PIX_FMT_YUVJ420P))
        return picture;
    // The decoder's picture is shared (and may be a reference the decoder
    // still uses): the label goes into a copy of its own.
    AVFrame* copy = av_frame_clone(picture.get());
    if (!copy || av_frame_make_writable(copy) < 0) {
        av_frame_free(&copy);
        return picture;
    }
    label.Draw(copy, FormatLabelTime(time_t(ms / 1000)));
    return SharedFrame(copy, [](const AVFrame* f) {
        AVFrame* owned = const_cast<AVFrame*>(f);
        av_frame_free(&owned);
    });
}
