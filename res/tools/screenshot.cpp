// Renders the main window offscreen into a PNG for the documentation:
//   QT_QPA_PLATFORM=offscreen torvane_screenshot <out.png> [about.png]
//   QT_QPA_PLATFORM=offscreen TORVANE_SOURCES="pattern;pattern,size=640x360;pattern,pause=4/8"
//       torvane_screenshot --recording <out.png>
// A recording is shown after 6.5 s: long enough for a camera silent from its
// fourth second on to be lost, and for motion to be seen.
//   QT_QPA_PLATFORM=offscreen TORVANE_SOURCES="pattern;pattern;pattern"
//       torvane_screenshot --playback <out.png>
// The last records with the engine for about four minutes (one-minute
// files, two runs with a pause between, snapshots now and then) and shows
// the result in the playback window.
// Settings and recordings go to a temporary folder, so nothing is left behind,
// unless TORVANE_SCREENSHOT_HOME names a folder to keep them in. With it,
//   torvane_screenshot --record <seconds>
// adds one run to that folder, and --playback shows the whole day of what is
// there without recording more; res/tools/day-screenshot spreads runs over a
// day that way. There --playback shows the window as it opens, unless
// TORVANE_SCREENSHOT_SEEK_S names a moment of the day (seconds) to play from,
// and --export <out.png> its export dialog as it opens.
#include "app/CommandLine.h"
#include "app/ProgramPaths.h"
#include "app/Settings.h"
#include "main/CAboutDlg.h"
#include "main/CTorvaneDlg.h"
#include "service/RecorderService.h"
#include "main/Skin.h"
#include "playback/CExportDlg.h"
#include "playback/CPlaybackDlg.h"
#include "playback/CTimelineWidget.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const bool recording = argc == 3 && QByteArray(argv[1]) == "--recording";
    const bool exportDialog = argc == 3 && QByteArray(argv[1]) == "--export";
    const bool playback = (argc == 3 && QByteArray(argv[1]) == "--playback") || exportDialog;
    const bool recordOnly = argc == 3 && QByteArray(argv[1]) == "--record";
    const QString home = qEnvironmentVariable("TORVANE_SCREENSHOT_HOME");
    if ((argc != 2 && argc != 3) || (recordOnly && home.isEmpty())) {
        std::fprintf(stderr,
                     "usage: %s <out.png> [about.png] | --recording <out.png> | --playback <out.png>"
                     " | --export <out.png>"
                     " | --record <seconds> (with TORVANE_SCREENSHOT_HOME)\n",
                     argv[0]);
        return 2;
    }
    QString styleSheet;
    if (LoadSkinStyleSheet(QStringLiteral(TORVANE_SOURCE_SKIN), &styleSheet)) {
        app.setStyleSheet(styleSheet);
    }
    QTemporaryDir dir;
    g_programDir = (home.isEmpty() ? dir.path() : home).toStdString() + "/";
    g_configPath = g_programDir + "config.ini";

    const auto wait = [&app](qint64 ms) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms)
            app.processEvents(QEventLoop::AllEvents, 50);
    };
    if (playback || recordOnly)
        Settings().Set(Settings::kSegmentMinutes, 1);

    RecorderService service;
    CTorvaneDlg dialog(service);
    dialog.OnInitDialog(CTorvaneDlg::StartRequests::None);
    dialog.SetStatusText(0, QStringLiteral("监控录像已停止"));
    dialog.SetStatusText(1, QStringLiteral("视频设备：%1个 排列布局：%2行%3列").arg(0).arg(0).arg(0));
    dialog.SetStatusText(3, QStringLiteral("视频保存文件夹：/home/user/Torvane/监控录像/"));
    dialog.show();
    app.processEvents();
    if (recording) {
        // A run as a "task" start makes it: every listed camera, confirmed by itself.
        SetProcessArguments({"Torvane", "task"});
        dialog.OnStartRecording();
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 6500) {
            app.processEvents(QEventLoop::AllEvents, 50);
        }
        const bool saved = dialog.grab().save(QString::fromLocal8Bit(argv[2]), "PNG");
        dialog.OnMenuStop();
        while (dialog.m_runEnded == 0) {
            app.processEvents(QEventLoop::AllEvents, 50);
        }
        return saved ? 0 : 1;
    }
    if (playback || recordOnly) {
        SetProcessArguments({"Torvane", "task"});
        const auto run = [&](qint64 ms) {
            dialog.OnStartRecording();
            for (qint64 done = 0; done < ms; done += 20000) {
                wait(std::min<qint64>(20000, ms - done));
                dialog.OnMenuSnapshot();
            }
            dialog.OnMenuStop();
            while (dialog.m_runEnded == 0)
                app.processEvents(QEventLoop::AllEvents, 50);
        };
        if (recordOnly) {
            run(QByteArray(argv[2]).toLongLong() * 1000);
            return service.Index().WaitIdle(std::chrono::seconds(10)) ? 0 : 1;
        }
        const bool wholeDay = !home.isEmpty();
        const int64_t startMs = QDateTime::currentMSecsSinceEpoch();
        if (!wholeDay) {
            run(130000);
            wait(30000); // a stretch without recordings
            run(70000);
            service.Index().WaitIdle(std::chrono::seconds(10));
        }

        CPlaybackDlg window(&dialog);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(1180, 760);
        window.show();
        if (wholeDay) {
            if (exportDialog) {
                wait(1500);
                const std::unique_ptr<CExportDlg> exporting = window.MakeExportDialog();
                exporting->show();
                wait(500);
                return exporting->grab().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
            }
            if (!qEnvironmentVariableIsSet("TORVANE_SCREENSHOT_SEEK_S")) {
                wait(2000); // the pictures of the moment it opens at
                return window.grab().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
            }
            // Playing from a moment of the day.
            window.SeekTo(qEnvironmentVariableIntValue("TORVANE_SCREENSHOT_SEEK_S") * int64_t(1000) +
                          QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch());
        } else {
            const int64_t endMs = QDateTime::currentMSecsSinceEpoch();
            window.m_timeline->SetView(startMs - 60000, endMs - startMs + 120000);
            window.SeekTo(startMs + 95000);
        }
        wait(1000);
        window.TogglePlay();
        wait(1500);
        window.TogglePlay();
        wait(1000);
        return window.grab().save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
    }
    if (argc == 3) {
        CAboutDlg about(&dialog);
        about.show();
        app.processEvents();
        if (!about.grab().save(QString::fromLocal8Bit(argv[2]), "PNG")) {
            return 1;
        }
    }
    return dialog.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
