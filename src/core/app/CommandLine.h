#pragma once

#include <string>
#include <vector>

// The two command-line forms that mean something; every other argument, and
// every other count of arguments, is ignored. Argument 0 is the program.
//   Torvane task          the device selection confirms itself (start at logon)
//   Torvane delete PATH   delete PATH, retrying once a second while it exists
//   Torvane web-password  read a new web access password from standard input,
//                         store its hash and exit (no window, no recording)
struct CommandLine
{
    bool task = false;
    bool webPassword = false;
    bool deleteFile = false;
    std::string deletePath;
};

CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The process's arguments, kept for the life of the process (set by main()).
void SetProcessArguments(const std::vector<std::string>& args);
const std::vector<std::string>& ProcessArguments();
// True when argument 1 of the process is "task" in any letter case.
bool IsTaskStart();

// The Qt platform a start must use, or empty to leave the choice to Qt. A
// "task" start without a display (DISPLAY and WAYLAND_DISPLAY unset or empty:
// a service, a login over ssh) records on the offscreen platform; an ordinary
// start there would wait for a choice nobody can see, so Qt reports the
// missing display instead. A platform named by QT_QPA_PLATFORM always wins.
// The arguments are the variables' values, null when unset.
std::string HeadlessPlatform(const CommandLine& commandLine, const char* qpaPlatform, const char* display,
                             const char* waylandDisplay);
