/*
 * Builds AVI test recordings whose pictures carry their slot as a stamp, with slot lists that
 * leave gaps. It also maps a seek time to the first written slot at or after it.
 */
#include "StampedRecording.h"

#include "capture/FrameStamp.h"
#include "recording/CAviWriter.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

std::vector<int64_t> SlotsWithHoles(int64_t count)
{
    std::vector<int64_t> slots;
    for (int64_t slot = 0; slot < count; ++slot) {
        // The last slot is always written: the file spans all count slots.
        const bool hole = slot + 1 < count && (slot % 7 == 3 || (slot >= count / 2 && slot < count / 2 + 25));
        if (!hole)
            slots.push_back(slot);
    }
    return slots;
}

bool WriteStampedAvi(const std::string& path, const std::vector<int64_t>& slots, WrittenAs how)
{
    // A crashed file is written under a ".live" name, and the final path receives a copy of it.
    const std::string live = how == WrittenAs::Crashed ? path + ".live" : path;
    CAviWriter writer;
    if (!writer.Open(live))
        return false;
    const auto start = CAviWriter::Clock::now();
    cv::Mat frame(CAviWriter::kHeight, CAviWriter::kWidth, CV_8UC3);
    for (int64_t slot : slots) {
        cv::randu(frame, cv::Scalar::all(60), cv::Scalar::all(120));
        // Each picture is stamped with the slot and 1000 × slot as its time, while the writer
        // places it at 40 ms per slot.
        FrameStamp::Draw(frame, slot, 1000 * slot);
        writer.WriteFrame(frame, start + std::chrono::milliseconds(40 * slot));
    }
    if (how == WrittenAs::Complete)
        return writer.Close();
    // The file as it stands while open is what a killed process leaves.
    writer.Flush();
    {
        std::ifstream in(live, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
        if (!out)
            return false;
    }
    writer.Close();
    std::remove(live.c_str());
    return true;
}

int64_t FirstSlotFrom(const std::vector<int64_t>& written, double timeSec)
{
    // Slots are 40 ms each, rounded up, and the epsilon stops float error from pushing a time that
    // lies exactly on a slot into the next one. So 0.12 s gives slot 3 and 0.13 s gives slot 4.
    // The written list must be sorted for lower_bound.
    const int64_t slot = static_cast<int64_t>(std::ceil(timeSec / 0.04 - 1e-6));
    const auto from = std::lower_bound(written.begin(), written.end(), slot);
    return from == written.end() ? -1 : *from;
}
