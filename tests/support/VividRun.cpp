/*
 * Runs the program under test against the two vivid nodes and checks what it recorded. VividRun
 * owns a ProgramFolder in the results folder and the QProcess that Start launches through it. Stop
 * ends the run with SIGTERM and says why it failed; the destructor kills a process still running.
 * CheckVividRecording applies the probe, decode and picture checks to one file in that order and
 * returns the first failure.
 */
#include "VividRun.h"

#include "RecordingChecks.h"
#include "V4l2TestDevice.h"
#include "VideoProbe.h"
#include "VividPicture.h"
#include "VmTest.h"

#include <QFileInfo>
#include <QTest>

#include <linux/videodev2.h>

#include <csignal>

namespace {

// Time Torvane gets to finish its files after SIGTERM; generous for an
// emulated CPU.
constexpr int kStopWaitMs = 30000;

} // namespace

VividRun::VividRun(const QString& name)
    : m_program(std::make_unique<ProgramFolder>(VmTest::ResultsFile(name).toStdString()))
{
}

VividRun::~VividRun()
{
    // Kills a run the test left going, waiting at most 5 s, so no process outlives the test
    // object.
    if (Running()) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool VividRun::PrepareDevices(std::string* error)
{
    for (const char* path : {"/dev/video0", "/dev/video1"}) {
        const V4l2TestDevice device(path);
        // The || stops at the first failed control, whose message SetControl has already written
        // into error.
        if (!device.SetControl("osd_text_mode", 1, error) || // counters only
            !device.SetControl("percentage_of_dropped_buffers", 0, error))
            return false;
        // SetFormat reports no reason, so the message is written here.
        if (!device.SetFormat(320, 180, V4L2_PIX_FMT_YUYV, 25)) {
            if (error)
                *error = std::string(path) + ": cannot set 320x180 YUYV at 25 fps";
            return false;
        }
    }
    return true;
}

void VividRun::Start(const QStringList& extraEnvironment)
{
    m_program->Start(m_process, "", ProgramFolder::V4l2Devices::Visible, extraEnvironment);
}

bool VividRun::Stop(QString* why)
{
    // Checked first, so a process that has already exited is reported with its exit code instead
    // of being signalled. why must not be null on any failing path.
    if (!Running()) {
        *why = QString("Torvane ended early: exit status %1").arg(m_process.exitCode());
        return false;
    }
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(kStopWaitMs)) {
        *why = QString("Torvane still running %1 s after SIGTERM").arg(kStopWaitMs / 1000);
        return false;
    }
    // Both must hold: a crash fails even when the exit code reads 0.
    if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0) {
        *why = QString("Torvane ended with status %1 (%2)")
                   .arg(m_process.exitCode())
                   .arg(m_process.exitStatus() == QProcess::NormalExit ? "normal exit" : "crashed");
        return false;
    }
    return true;
}

QStringList VividRun::Videos(int camera) const
{
    // The pattern matches names ending in "#<camera>.avi", e.g. "*#2.avi" for camera 2.
    return FilesIn(m_program->RecordFolder(), QString("*#%1.avi").arg(camera));
}

bool VividRun::WaitForVideos(int camera, int count, int timeoutMs) const
{
    return WaitForFiles(m_program->RecordFolder(), QString("*#%1.avi").arg(camera), count, timeoutMs);
}

QString CheckVividRecording(const QString& path, double minSec, double maxFrozenSec)
{
    const std::string file = path.toStdString();
    const QString name = QFileInfo(path).fileName();
    const VideoInfo info = ProbeVideo(file);
    // A mismatch reports the whole probed summary, e.g. "mpeg4 XVID 640x480 25/1".
    if (info.codec != "mpeg4" || info.width != 320 || info.height != 240)
        return QString("%1: %2").arg(name, QString::fromStdString(FormatSummary(info)));
    std::string errors;
    if (!DecodesCleanly(file, &errors))
        return QString("%1 does not decode cleanly: %2").arg(name, QString::fromStdString(errors));
    const std::vector<DecodedFrame> frames = DecodeFrames(file);
    if (frames.empty())
        return name + " holds no frames";
    // Measured from the first frame's time to the last: frames at 0, 0.04 and 0.08 s span 0.08 s,
    // not 0.12.
    const double lengthSec = frames.back().timeSec - frames.front().timeSec;
    if (lengthSec < minSec)
        return QString("%1 covers %2 s, expected at least %3 s").arg(name).arg(lengthSec).arg(minSec);
    // A few frames across the file: bars on a row below the counters and
    // above the label, and the label.
    for (size_t k : {frames.size() / 4, frames.size() / 2, frames.size() - 1}) {
        const cv::Mat& image = frames[k].image;
        const int bars = VividBarsMatched(image, 150);
        if (bars != 8)
            return QString("%1 frame %2: %3 of 8 colour bars on row 150").arg(name).arg(k).arg(bars);
        const int label = VividLabelPixels(image);
        if (label < 50)
            return QString("%1 frame %2: %3 red label pixels").arg(name).arg(k).arg(label);
    }
    const std::vector<double> changes = PictureChangeTimes(frames);
    const double frozenSec = LongestGapSec(changes, frames.front().timeSec, frames.back().timeSec);
    qInfo("%s: %zu frames over %.1f s, %zu new pictures, longest without one %.2f s", qPrintable(name),
          frames.size(), lengthSec, changes.size(), frozenSec);
    if (frozenSec > maxFrozenSec)
        return QString("%1: no new picture for %2 s").arg(name).arg(frozenSec);
    // An empty string means every check passed.
    return QString();
}
