/*
 * Finds the executable through /proc/self/exe, fills the process-wide program directory, places
 * and config path, and maps each kind of program file to its folder. InitProgramPaths must run
 * before ProgramPlaceDir can give installed folders; while the layout is portable, every place is
 * g_programDir.
 */
#include "app/ProgramPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

std::string g_programDir;
std::string g_configPath;
ProgramPlaces g_programPlaces;

std::string GetProgramPath()
{
    char buffer[PATH_MAX];
    // One byte is kept back because readlink writes no terminator. An error or a zero length gives
    // an empty path, and GetProgramDir then returns "./".
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(buffer, static_cast<size_t>(length));
    // The kernel's mark of an executable replaced while it runs (a package upgrade).
    const std::string deleted = " (deleted)";
    // For example "/usr/bin/app (deleted)" becomes "/usr/bin/app"; a path that is only the marker
    // is left alone.
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

std::string GetProgramDir()
{
    const std::string path = GetProgramPath();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "./";
    }
    // Keeps the trailing slash: "/opt/x/bin/app" gives "/opt/x/bin/".
    return path.substr(0, slash + 1);
}

void InitProgramPaths()
{
    g_programDir = GetProgramDir();
    g_programPlaces = DecideProgramPlaces(ReadPlaceFacts(g_programDir));
    g_configPath = g_programPlaces.configDir + "config.ini";
    if (g_programPlaces.layout == ProgramLayout::Installed) {
        // Folders that are new are private to the user, as XDG base folders must be.
        for (const std::string& folder : {g_programPlaces.configDir, g_programPlaces.indexDir}) {
            // Each prefix that ends before a slash is created in turn, starting after the leading
            // slash. For example "/h/.config/torvane/" makes "/h", then "/h/.config", then
            // "/h/.config/torvane", so the last level is created only because the folder ends in a
            // slash.
            for (size_t slash = folder.find('/', 1); slash != std::string::npos;
                 slash = folder.find('/', slash + 1)) {
                mkdir(folder.substr(0, slash).c_str(), 0700); // EEXIST for those already there
            }
        }
    }
}

std::string ProgramPlaceDir(ProgramPlace place)
{
    if (g_programPlaces.layout == ProgramLayout::Portable) {
        return g_programDir;
    }
    switch (place) {
    case ProgramPlace::Index:
        return g_programPlaces.indexDir;
    case ProgramPlace::Resources:
        return g_programPlaces.resourceDir;
    case ProgramPlace::Videos:
        return g_programPlaces.videosDir;
    }
    // Reached only for a value outside the enumerators.
    return g_programDir;
}

bool PathExists(const std::string& path)
{
    struct stat info
    {
    };
    return !path.empty() && stat(path.c_str(), &info) == 0;
}
