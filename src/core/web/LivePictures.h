#pragma once

#include "web/JpegEncoder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

class WebBackend;

// The newest JPEG picture of each camera at each size viewers ask for, made
// once and shared by every viewer of that camera at that size: four phones
// watching sixteen cameras cost sixteen encodings a picture, not sixty-four.
// Boxes are rounded up to steps of kBoxStep pixels (and the picture is never
// enlarged), so viewers of nearly the same size share too. Thread-safe.
class LivePictures
{
  public:
    static constexpr int kBoxStep = 80;
    static constexpr size_t kMaxEntries = 256;

    explicit LivePictures(const WebBackend& backend) : m_backend(backend) {}

    // The newest picture of camera fitted into the box; false when the camera
    // has none (yet). sequence: the backend's number of that picture.
    bool Get(int camera, int boxWidth, int boxHeight, uint64_t& sequence,
             std::shared_ptr<const std::string>& jpeg);

    int64_t Encoded() const;

  private:
    struct Entry
    {
        std::mutex mutex;
        uint64_t sequence = 0;
        std::shared_ptr<const std::string> jpeg;
        JpegEncoder encoder;
    };

    const WebBackend& m_backend;
    mutable std::mutex m_mutex;
    std::map<std::tuple<int, int, int>, std::shared_ptr<Entry>> m_entries;
    int64_t m_encoded = 0;
};
