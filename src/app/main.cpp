#include "app/CommandLine.h"
#include "app/ProgramPaths.h"
#include "main/CTorvaneDlg.h"
#include "main/SignalRelay.h"
#include "main/Skin.h"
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

    // An unattended start without a display (a service) records offscreen; the
    // platform is fixed when QApplication is created.
    const std::string platform = HeadlessPlatform(ParseCommandLine(arguments), std::getenv("QT_QPA_PLATFORM"),
                                                  std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
    if (!platform.empty()) {
        setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    }

    QApplication app(argc, argv);
    // No application name is set: message boxes take the executable's name as
    // their caption, which is Qt's default application name.
    InitProgramPaths();

    // SIGINT, SIGTERM and SIGHUP close the window the way the close box does, so
    // the geometry is stored and a running recording is finished; SIGUSR1 asks
    // for a snapshot like the menu item. Signals that arrived earlier are read
    // when the first event loop runs.
    SignalRelay signalRelay;
    bool quitRequested = false;
    QObject::connect(&signalRelay, &SignalRelay::signalReceived, &app, [&quitRequested](int signalNumber) {
        if (signalNumber == SIGUSR1) {
            if (g_mainDlg) {
                g_mainDlg->OnMenuSnapshot();
            }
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
            if (modal == g_mainDlg || !modal->close()) {
                break;
            }
        }
        if (g_mainDlg) {
            // Closing the last window ends the event loop once the run is finished.
            g_mainDlg->close();
        } else {
            QCoreApplication::quit();
        }
    });

    ApplySkin(ProgramPlaceDir(ProgramPlace::Resources));
    if (quitRequested) {
        return 0;
    }

    CTorvaneDlg dialog;
    if (!platform.empty()) {
        dialog.SetDisplay(CTorvaneDlg::Display::None); // nobody sees previews: none are made
    }
    dialog.OnInitDialog();
    // A signal during a message of the initialisation (unusable settings file)
    // has closed the window already; the event loop would not end.
    if (quitRequested) {
        return 0;
    }
    dialog.show();
    return app.exec();
}
