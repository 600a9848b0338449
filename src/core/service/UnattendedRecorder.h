#pragma once

// "Torvane task" without a display (a service, a login over ssh): the
// recorder records every camera with no window at all, only Qt Core. It ends
// on SIGINT, SIGTERM or SIGHUP with its files finished (exit status 0);
// SIGUSR1 takes a snapshot. Creates the application object itself.
int RunUnattendedRecorder(int& argc, char** argv);
