/*
 * Picks the capture source for a device-list entry. V4L2 devices are checked first, then the
 * spec's kind decides. A pattern draws at the requested size unless its spec names one.
 */
#include "capture/SourceOpener.h"

#include "capture/FfmpegSource.h"
#include "capture/PatternSource.h"
#include "capture/V4l2Source.h"

std::unique_ptr<CaptureSource> OpenCaptureSource(const DeviceEntry& device, const OpenRequest& request)
{
    if (request.Abandoned())
        return nullptr;
    if (device.isV4l2)
        return V4l2Source::Open(CurrentV4l2Io(), device.node, request);
    switch (device.source.kind) {
    case SourceSpec::Kind::Pattern:
        return std::make_unique<PatternSource>(device.source, request.width, request.height);
    case SourceSpec::Kind::File:
        return FfmpegSource::Open(device.source.location, FfmpegSource::Pacing::LoopedFile, request);
    case SourceSpec::Kind::Url:
        return FfmpegSource::Open(device.source.location, FfmpegSource::Pacing::Live, request);
    }
    // Reached only for a kind outside the three above.
    return nullptr;
}
