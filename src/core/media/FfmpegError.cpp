/*
 * Turns an FFmpeg error code into its text through a zeroed buffer.
 */
#include "media/FfmpegError.h"

extern "C" {
#include <libavutil/error.h>
}

std::string FfmpegErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}
