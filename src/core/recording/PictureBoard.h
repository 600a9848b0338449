#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

struct AVFrame;

// The newest recorded picture of each camera, for viewers outside the window
// (the web server). A camera publishes only while someone has asked for its
// pictures in the last few seconds, so nobody watching costs nothing; a
// picture is shared, never copied, and never written to again.
class PictureBoard
{
  public:
    static constexpr std::chrono::seconds kInterest{3};

    struct Picture
    {
        uint64_t sequence = 0; // grows with every picture; 0: none yet
        std::shared_ptr<const AVFrame> frame;
    };

    // The camera's thread: whether its pictures are wanted now, and a new one.
    bool Wanted(int camera) const;
    void Publish(int camera, const AVFrame* picture);
    // Any thread: the newest picture of camera (number as in the file names),
    // and from now on for a while the camera publishes.
    Picture Latest(int camera);

  private:
    using Clock = std::chrono::steady_clock;
    struct Slot
    {
        Picture picture;
        Clock::time_point askedAt{};
    };
    mutable std::mutex m_mutex;
    std::map<int, Slot> m_slots;
};
