#include "service/UnattendedRecorder.h"

#include "app/Log.h"
#include "app/ProgramPaths.h"
#include "app/Settings.h"
#include "app/SignalRelay.h"
#include "service/RecorderService.h"

#include <QCoreApplication>

#include <csignal>

int RunUnattendedRecorder(int& argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InitProgramPaths();

    // Signals that arrived before the relay are read when the event loop runs.
    SignalRelay signalRelay;
    RecorderService service;
    QObject::connect(&signalRelay, &SignalRelay::signalReceived, &app, [&service](int signalNumber) {
        if (signalNumber == SIGUSR1) {
            service.RequestSnapshot();
            return;
        }
        QCoreApplication::quit();
    });

    const std::string unusable = Settings().UnusableFile();
    if (!unusable.empty())
        LogWarning("设置文件无法读取 (不是普通文件): " + unusable + ", 本次运行使用默认设置, 设置不会被保存");

    LogInfo("无人值守录像 (无窗口): 录像文件夹 " + Settings().SaveFolder());
    service.Start();
    // As the device choice of a "task" start does: every device, at once.
    QMetaObject::invokeMethod(
        &app,
        [&service] {
            if (!service.StartRecordingAll())
                LogWarning("没有可以录像的视频设备");
        },
        Qt::QueuedConnection);
    app.exec();
    // The run's files are finished and the index written before the exit.
    service.Shutdown();
    LogInfo("无人值守录像已停止");
    return 0;
}
