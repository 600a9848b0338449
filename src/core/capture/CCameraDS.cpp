/*
 * Wraps one CaptureSource. Open builds the source through the given opener or OpenCaptureSource,
 * and the per-frame calls forward to it, giving empty results while nothing is open. The mutex
 * guards only the swapping of the source pointer, so Interrupt from another thread never reaches a
 * source being destroyed.
 */
#include "capture/CCameraDS.h"

#include <algorithm>
#include <cstring>

CCameraDS::CCameraDS() = default;

CCameraDS::~CCameraDS()
{
    Close();
}

int CCameraDS::DeviceCount()
{
    return int(ListDevices().size());
}

int CCameraDS::DeviceName(int deviceIndex, char* buffer, int bufferSize)
{
    // Each call takes a fresh ListDevices() result and copies only the entry it needs.
    const std::vector<DeviceEntry> devices = ListDevices();
    if (devices.empty())
        return 0;
    if (deviceIndex < 0 || size_t(deviceIndex) >= devices.size() || !buffer || bufferSize < 1)
        return 1;
    const std::string& name = devices[size_t(deviceIndex)].Name();
    // One byte is kept for the terminator: a 10-character name in an 8-byte buffer copies 7 bytes
    // plus NUL.
    const size_t length = std::min(name.size(), size_t(bufferSize - 1));
    std::memcpy(buffer, name.data(), length);
    buffer[length] = '\0';
    return 1;
}

bool CCameraDS::Open(const DeviceEntry& device, const OpenRequest& request, const SourceOpenerFn& opener)
{
    // The old source is destroyed before the new one is opened, so its device handle is already
    // released.
    Close();
    std::unique_ptr<CaptureSource> source =
        opener ? opener(device, request) : OpenCaptureSource(device, request);
    if (!source)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_source = std::move(source);
    return true;
}

CaptureSource::GrabResult CCameraDS::Grab(CaptureSource::Clock::time_point deadline)
{
    // Only the owning thread replaces m_source, so no lock is held while waiting.
    if (!m_source)
        return CaptureSource::GrabResult::DeviceError;
    return m_source->Grab(deadline);
}

CaptureSource::Clock::time_point CCameraDS::FrameTime() const
{
    return m_source ? m_source->FrameTime() : CaptureSource::Clock::time_point{};
}

std::optional<CaptureSource::Clock::time_point> CCameraDS::EarliestFrameTime() const
{
    return m_source ? m_source->EarliestFrameTime() : std::nullopt;
}

const Picture* CCameraDS::Retrieve()
{
    return m_source ? m_source->Retrieve() : nullptr;
}

bool CCameraDS::DeliverPackets()
{
    return m_source && m_source->DeliverPackets();
}

const AVPacket* CCameraDS::Packet() const
{
    return m_source ? m_source->Packet() : nullptr;
}

const PacketFormat* CCameraDS::PacketStream() const
{
    return m_source ? m_source->PacketStream() : nullptr;
}

void CCameraDS::Close()
{
    std::unique_ptr<CaptureSource> closing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moving the source out under the lock and destroying it outside keeps a slow release from
        // blocking Interrupt or IsOpen on other threads.
        closing = std::move(m_source);
    }
    // Destruction releases the device handle.
    closing.reset();
}

bool CCameraDS::IsOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_source != nullptr;
}

void CCameraDS::Interrupt()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_source)
        m_source->Interrupt();
}
