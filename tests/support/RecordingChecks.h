#pragma once

#include "index/IndexTypes.h"

#include "VideoProbe.h"
#include <QByteArray>

#include <opencv2/core/mat.hpp>

#include <cstdint>

#include <string>
#include <vector>

// Checks on what a recording run leaves behind.

// File names in the recordings index (video.db), oldest first; empty when the
// database cannot be read.
std::vector<std::string> IndexRows(const std::string& dbPath);

// Frames of a recording from the synthetic camera: the stamp each carries and
// where it sits in the file. Frames whose stamp cannot be read are left out.
struct StampedFrame
{
    int64_t number = -1;
    int64_t timeMs = 0;
    double positionSec = 0;
    cv::Mat image;
};
std::vector<StampedFrame> StampedFrames(const std::string& path);
// True when there are frames and each carries the number after the one
// before (none lost, none doubled); why tells the first break.
bool ConsecutiveStamps(const std::vector<StampedFrame>& frames, std::string* why);

// The capture times (ms) the synthetic camera stamped into a recording's
// frames, in file order, decoded one frame at a time so that minutes of
// recording cost no memory; frames without a readable stamp are left out.
std::vector<int64_t> StampTimes(const std::string& path);
// Distinct pictures per second of a camera between fromMs and toMs (its
// capture clock): repeated pictures, as a writer fills a slow camera's gaps
// with, count once.
double DistinctFps(const std::vector<int64_t>& stampTimes, int64_t fromMs, int64_t toMs);

// The first column of every row a query returns, as text joined by '|'.
QByteArray QueryText(const std::string& dbPath, const char* sql);

// The video rows with their facts (recording table), oldest first.
std::vector<IndexRow> IndexedRecordings(const std::string& dbPath);

// Pixels of the red time label in its strip at the bottom left of a 320x240
// frame. minRed/maxOther allow for colours softened by compression.
int RedLabelPixels(const cv::Mat& bgr, int minRed = 180, int maxOther = 90);
// The same at any picture size: the label's red in the bottom 30 rows and
// the left three quarters, where the recorder draws it on a picture of any
// size (burnt in, or over a recording without one).
int BottomLabelPixels(const cv::Mat& bgr);

// Presentation times of the frames that show a new picture from the camera
// rather than a repeat of the one before, judged above the time label's
// strip; the first frame counts. Needs a camera whose picture changes with
// every frame (a counter on it).
std::vector<double> PictureChangeTimes(const std::vector<DecodedFrame>& frames);

// The longest interval between consecutive times, and from the first and to
// the last one to the bounds given.
double LongestGapSec(const std::vector<double>& times, double fromSec, double toSec);
