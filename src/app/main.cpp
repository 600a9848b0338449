#include "app/CommandLine.h"
#include "app/ProgramPaths.h"
#include "app/SignalRelay.h"
#include "capture/FfmpegLog.h"
#include "main/CTorvaneDlg.h"
#include "main/QtTranslations.h"
#include "main/Skin.h"
#include "service/RecorderService.h"
#include "service/UnattendedRecorder.h"
#include "web/WebSettings.h"

#include <QApplication>

#include <csignal>
#include <cstdlib>

int main(int argc, char* argv[])
{
    // Before anything else: from here on SIGINT, SIGTERM and SIGHUP end the
    // program through the close box's path, never by the default action.
    InstallSignalHandlers();

    // The process's arguments stay available for the whole run ("task", "delete").
    std::vector<std::string> arguments(argv, argv + argc);
    SetProcessArguments(arguments);
    if (ParseCommandLine(arguments).webPassword) {
        return WebPasswordMain(); // sets the password and exits, without a window
    }
    // FFmpeg speaks through the program's log.
    InstallFfmpegLog();

    // An unattended start without a display (a service) records with no
    // window at all.
    if (!HeadlessPlatform(ParseCommandLine(arguments), std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                          std::getenv("WAYLAND_DISPLAY"))
             .empty()) {
        return RunUnattendedRecorder(argc, argv);
    }

    QApplication app(argc, argv);
    // No application name is set: message boxes take the executable's name as
    // their caption, which is Qt's default application name.
    InitProgramPaths();

    // The recorder; the window is its client. Both live until the end of main.
    RecorderService service;
    std::unique_ptr<CTorvaneDlg> window;

    // SIGINT, SIGTERM and SIGHUP close the window the way the close box does, so
    // the geometry is stored and a running recording is finished; SIGUSR1 asks
    // for a snapshot like the menu item. Signals that arrived earlier are read
    // when the first event loop runs.
    SignalRelay signalRelay;
    bool quitRequested = false;
    QObject::connect(&signalRelay, &SignalRelay::signalReceived, &app, [&](int signalNumber) {
        if (signalNumber == SIGUSR1) {
            service.RequestSnapshot();
            return;
        }
        // One close is under way already (its wait for the recordings keeps
        // dispatching events, so repeated signals arrive here): let it finish.
        if (quitRequested) {
            return;
        }
        quitRequested = true;
        // Modal windows (device choice, about box, a message) go first, as if cancelled.
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (modal == window.get() || !modal->close()) {
                break;
            }
        }
        if (window) {
            // Closing the last window ends the event loop once the run is finished.
            window->close();
        } else {
            QCoreApplication::quit();
        }
    });

    ApplySkin(ProgramPlaceDir(ProgramPlace::Resources));
    InstallQtTranslations(app);
    if (quitRequested) {
        return 0;
    }

    window = std::make_unique<CTorvaneDlg>(service);
    window->OnInitDialog();
    // A signal during a message of the initialisation (unusable settings file)
    // has closed the window already; the event loop would not end.
    if (quitRequested) {
        service.Shutdown();
        return 0;
    }
    window->show();
    const int status = app.exec();
    // The window stopped the run; what the index holds is written now.
    window.reset();
    service.Shutdown();
    return status;
}
