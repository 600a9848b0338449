/*
 * Decides whether the program runs portable, with all its files beside the executable, or
 * installed. An installed copy keeps its configuration, index and videos under the user's XDG
 * folders and its resources in a data folder relative to the executable. ReadPlaceFacts gathers
 * everything from the file system and environment into a PlaceFacts, and DecideProgramPlaces works
 * from those facts alone, so the choice can be tested without touching the system. The XDG helpers
 * apply the rule that an empty or relative variable falls back to a folder under home.
 */
#include "app/ProgramPlaces.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

// A build-time macro giving the data folder's path relative to the program directory.
const char* const kDataDirFromProgramDir = TORVANE_DATA_DIR_FROM_BIN;

namespace {

std::string WithSlash(std::string path)
{
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : std::string();
}

bool IsFolder(const std::string& path)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// "a/b/../c/" -> "a/c/", so that paths shown to the user and handed to a browser read plainly.
std::string CleanFolder(const std::string& folder)
{
    return WithSlash(QDir::cleanPath(QString::fromStdString(folder)).toStdString());
}

} // namespace

ProgramPlaces DecideProgramPlaces(const PlaceFacts& facts)
{
    ProgramPlaces places;
    const std::string programDir = WithSlash(facts.programDir);
    // Portable needs both conditions: no data folder beside the program and a writable program
    // directory. A copy unpacked into a writable folder without a data folder is portable; the
    // same copy in a read-only folder is installed.
    if (!facts.dataDirPresent && facts.programDirWritable) {
        places.layout = ProgramLayout::Portable;
        places.configDir = places.indexDir = places.resourceDir = places.videosDir = programDir;
        return places;
    }
    places.layout = ProgramLayout::Installed;
    const std::string home = WithSlash(facts.home);
    places.configDir = XdgBaseDir(facts.xdgConfigHome, home, ".config") + "torvane/";
    places.indexDir = XdgBaseDir(facts.xdgDataHome, home, ".local/share") + "torvane/";
    // A copy that is only unwritable has no data folder: its files are still beside it.
    places.resourceDir = facts.dataDirPresent ? CleanFolder(programDir + kDataDirFromProgramDir) : programDir;
    const std::string videos = UserDirFromText(facts.userDirs, "VIDEOS", home);
    // With no usable XDG_VIDEOS_DIR line, the videos folder is home plus "Videos/".
    places.videosDir = videos.empty() ? home + "Videos/" : WithSlash(videos);
    return places;
}

PlaceFacts ReadPlaceFacts(const std::string& programDir)
{
    PlaceFacts facts;
    facts.programDir = WithSlash(programDir);
    // access() asks for the real user, so a set-user-ID start is judged by who ran it.
    facts.programDirWritable = access(facts.programDir.c_str(), W_OK) == 0;
    facts.dataDirPresent = IsFolder(facts.programDir + kDataDirFromProgramDir);
    facts.home = HomeDir();
    facts.xdgConfigHome = Environment("XDG_CONFIG_HOME");
    facts.xdgDataHome = Environment("XDG_DATA_HOME");
    // user-dirs.dirs is read from the same config base that the installed configuration uses; a
    // file that cannot be opened leaves userDirs empty.
    QFile userDirs(
        QString::fromStdString(XdgBaseDir(facts.xdgConfigHome, facts.home, ".config") + "user-dirs.dirs"));
    if (userDirs.open(QIODevice::ReadOnly)) {
        facts.userDirs = userDirs.readAll().toStdString();
    }
    return facts;
}

std::string HomeDir()
{
    const std::string home = Environment("HOME");
    // Only an absolute HOME is taken. Otherwise the password database is used, and "/" when it has
    // no entry or no home.
    if (!home.empty() && home[0] == '/') {
        return home;
    }
    const passwd* user = getpwuid(getuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "/";
}

std::string XdgBaseDir(const std::string& value, const std::string& home, const std::string& fallback)
{
    // An empty or relative value is ignored: XDG_CONFIG_HOME="cfg" with home "/h" gives
    // "/h/.config/".
    if (!value.empty() && value[0] == '/') {
        return WithSlash(value);
    }
    return WithSlash(WithSlash(home) + fallback);
}

std::string XdgConfigHome()
{
    return XdgBaseDir(Environment("XDG_CONFIG_HOME"), HomeDir(), ".config");
}

std::string UserDirFromText(const std::string& text, const std::string& name, const std::string& home)
{
    const std::string key = "XDG_" + name + "_DIR";
    std::string found;
    std::istringstream lines(text);
    std::string line;
    // Every matching line is parsed and found is overwritten each time, so the last valid line
    // wins.
    while (std::getline(lines, line)) {
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) {
            continue;
        }
        at = line.find_first_not_of(" \t", at + key.size());
        if (at == std::string::npos || line[at] != '=') {
            continue;
        }
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line[at] != '"') {
            continue;
        }
        ++at;
        std::string folder;
        // A leading "$HOME/" is replaced by home; any other value must already be absolute.
        if (line.compare(at, 6, "$HOME/") == 0) {
            folder = WithSlash(home);
            at += 6;
        } else if (at >= line.size() || line[at] != '/') {
            continue; // neither "$HOME/..." nor absolute: not a value xdg-user-dirs writes
        }
        // Copies up to the closing quote, dropping each backslash and keeping the character after
        // it; a line without a closing quote takes the rest of the line.
        for (; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) {
                ++at;
            }
            folder += line[at];
        }
        found = folder;
    }
    return found;
}
