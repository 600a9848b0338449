/*
 * Reads back what a recording run left: the SQLite index, directly or through CVideoDb, and the
 * video files, decoded through OpenCV. Frame checks rest on the stamp DecodeFrameStamp reads from
 * each picture and on red pixels in the time-label strip. The time helpers turn stamp or
 * presentation times into rates and gaps that tests compare with limits.
 */
#include "RecordingChecks.h"

#include "FrameStampDecoder.h"
#include "VideoProbe.h"
#include "index/CVideoDb.h"

#include <QByteArrayList>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <sqlite3.h>

#include <algorithm>

std::vector<std::string> IndexRows(const std::string& dbPath)
{
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // If the open fails stmt stays null, so the loop does nothing; sqlite3_finalize and
    // sqlite3_close both accept null. Text is copied with its byte length.
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_prepare_v2(db, "SELECT filename FROM video ORDER BY id;", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                          static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

QByteArray QueryText(const std::string& dbPath, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    QByteArrayList values;
    if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK)
        while (sqlite3_step(stmt) == SQLITE_ROW)
            values << QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                 sqlite3_column_bytes(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    // Only column 0 is kept: rows "a" and "b" give "a|b", and no rows give an empty array.
    return values.join('|');
}

std::vector<IndexRow> IndexedRecordings(const std::string& dbPath)
{
    std::vector<IndexRow> rows;
    CVideoDb db;
    if (db.Open(dbPath))
        db.ForEachRow(RecordingQuery{}, [&rows](const IndexRow& row) {
            rows.push_back(row);
            return true;
        });
    db.Close();
    return rows;
}

namespace {

int RedPixels(const cv::Mat& strip, int minRed, int maxOther)
{
    int count = 0;
    for (int y = 0; y < strip.rows; ++y)
        for (int x = 0; x < strip.cols; ++x) {
            const cv::Vec3b p = strip.at<cv::Vec3b>(y, x);
            // Channels are in BGR order, so p[2] is red: a pixel counts when red is above minRed
            // and both green and blue are below maxOther.
            count += p[2] > minRed && p[1] < maxOther && p[0] < maxOther;
        }
    return count;
}

} // namespace

int RedLabelPixels(const cv::Mat& bgr, int minRed, int maxOther)
{
    // Anything but 8-bit three-channel, or smaller than 260x240, gives 0. The strip is x 0-259,
    // rows 212-239: the bottom 28 rows of a 240-row frame.
    if (bgr.type() != CV_8UC3 || bgr.cols < 260 || bgr.rows < 240)
        return 0;
    return RedPixels(bgr(cv::Rect(0, 212, 260, 28)), minRed, maxOther);
}

int BottomLabelPixels(const cv::Mat& bgr)
{
    // A 640x480 picture gives the rectangle at x 0, y 450, 480 wide and 30 high; a picture under
    // 30 rows is searched whole.
    const int rows = std::min(30, bgr.rows);
    return RedPixels(bgr(cv::Rect(0, bgr.rows - rows, bgr.cols * 3 / 4, rows)), 200, 70);
}

std::vector<StampedFrame> StampedFrames(const std::string& path)
{
    std::vector<StampedFrame> frames;
    for (DecodedFrame& decoded : DecodeFrames(path)) {
        StampedFrame f;
        if (DecodeFrameStamp(decoded.image, f.number, f.timeMs)) {
            f.positionSec = decoded.timeSec;
            f.image = decoded.image;
            frames.push_back(std::move(f));
        }
    }
    return frames;
}

std::vector<int64_t> StampTimes(const std::string& path)
{
    std::vector<int64_t> times;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat image;
    int64_t number = 0, timeMs = 0;
    while (capture.isOpened() && capture.read(image)) {
        if (DecodeFrameStamp(image, number, timeMs))
            times.push_back(timeMs);
    }
    return times;
}

double DistinctFps(const std::vector<int64_t>& stampTimes, int64_t fromMs, int64_t toMs)
{
    if (toMs <= fromMs)
        return 0;
    std::vector<int64_t> inside;
    for (int64_t t : stampTimes) {
        // The window is half-open: stamps {0, 40, 40, 80, 200} from 0 to 100 keep {0, 40, 40, 80},
        // three distinct, giving 3 * 1000 / 100 = 30.
        if (t >= fromMs && t < toMs)
            inside.push_back(t);
    }
    std::sort(inside.begin(), inside.end());
    const auto distinct = std::unique(inside.begin(), inside.end()) - inside.begin();
    return double(distinct) * 1000.0 / double(toMs - fromMs);
}

std::vector<double> PictureChangeTimes(const std::vector<DecodedFrame>& frames)
{
    // Well above what compressing the same picture twice changes.
    constexpr int kPixelDifference = 40;
    constexpr int kChangedPixels = 8;
    std::vector<double> times;
    for (size_t k = 0; k < frames.size(); ++k) {
        const cv::Mat& image = frames[k].image;
        if (k == 0) {
            times.push_back(frames[k].timeSec);
            continue;
        }
        const cv::Mat& previous = frames[k - 1].image;
        // A change of size or type cannot be compared pixel by pixel and counts as a new picture.
        if (image.size() != previous.size() || image.type() != previous.type()) {
            times.push_back(frames[k].timeSec);
            continue;
        }
        // Only rows above 212, where the label strip starts, are compared, so a changing label
        // does not look like a new picture.
        const cv::Rect above(0, 0, image.cols, std::min(image.rows, 212));
        cv::Mat difference;
        cv::absdiff(image(above), previous(above), difference);
        // Reshaping gives one row per pixel with its channels as columns; the row maximum is that
        // pixel's largest channel difference, and at least 8 pixels must differ by more than 40.
        cv::Mat largest = difference.reshape(1, difference.rows * difference.cols);
        cv::reduce(largest, largest, 1, cv::REDUCE_MAX);
        if (cv::countNonZero(largest > kPixelDifference) >= kChangedPixels)
            times.push_back(frames[k].timeSec);
    }
    return times;
}

double LongestGapSec(const std::vector<double>& times, double fromSec, double toSec)
{
    if (times.empty())
        return toSec - fromSec;
    // Times {1, 3, 4} between 0 and 10 give 1 and 6 at the ends and gaps 2 and 1 inside, so 6.
    double longest = std::max(times.front() - fromSec, toSec - times.back());
    for (size_t k = 1; k < times.size(); ++k)
        longest = std::max(longest, times[k] - times[k - 1]);
    return longest;
}

bool ConsecutiveStamps(const std::vector<StampedFrame>& frames, std::string* why)
{
    // why is written on failure without a null check, so callers must pass one.
    if (frames.empty()) {
        *why = "no stamped frames";
        return false;
    }
    for (size_t i = 1; i < frames.size(); ++i)
        if (frames[i].number != frames[i - 1].number + 1) {
            *why = "frame " + std::to_string(frames[i].number) + " after " +
                   std::to_string(frames[i - 1].number);
            return false;
        }
    return true;
}
