#pragma once

#include <string>

// Where the program keeps its files. A portable copy (the build folder, a folder
// copied anywhere) keeps everything beside the executable. An installed copy
// cannot: it keeps the user's files in the user's XDG folders and reads its own
// (skin, help) from the installation's data folder.
//
// A copy counts as installed when the data folder of an installation sits at
// its place relative to the executable (<prefix>/bin/Torvane with
// <prefix>/share/torvane/), or when the real user cannot write the executable's
// folder. The data folder alone settles it for root too, who could otherwise
// write config.ini into /usr/bin; the second rule covers a copy on a read-only
// medium or in a folder of another user.
enum class ProgramLayout
{
    Portable,
    Installed,
};

// The data folder relative to the executable's folder in an installation, ending in '/'.
extern const char* const kDataDirFromProgramDir;

// What the decision looks at, as found on the system (ReadPlaceFacts).
struct PlaceFacts
{
    std::string programDir;         // the executable's folder, ending in '/'
    bool programDirWritable = true; // by the real user
    bool dataDirPresent = false;    // programDir + kDataDirFromProgramDir is a folder
    std::string home;               // the user's home folder
    std::string xdgConfigHome;      // the variables as set; empty when unset
    std::string xdgDataHome;
    std::string userDirs; // text of user-dirs.dirs in the config home; empty when none
};

// Every folder ends in '/'.
struct ProgramPlaces
{
    ProgramLayout layout = ProgramLayout::Portable;
    std::string configDir;   // config.ini
    std::string indexDir;    // video.db
    std::string resourceDir; // skin.qss, readme.html, help.chm
    std::string videosDir;   // holds the default recording folder "监控录像/"
};

ProgramPlaces DecideProgramPlaces(const PlaceFacts& facts);

// The facts for an executable in programDir (ending in '/'): the environment,
// the folders and user-dirs.dirs of the current user.
PlaceFacts ReadPlaceFacts(const std::string& programDir);

// $HOME when it is an absolute path, else the home folder of the real user's account.
std::string HomeDir();
// An XDG base folder, ending in '/': the variable's value when it is an absolute
// path (relative values are invalid and ignored), else home + fallback.
std::string XdgBaseDir(const std::string& value, const std::string& home, const std::string& fallback);
// $XDG_CONFIG_HOME resolved that way (~/.config by default).
std::string XdgConfigHome();

// The folder a user-dirs.dirs text gives for name ("VIDEOS" for XDG_VIDEOS_DIR),
// read the way xdg-user-dir reads it: "$HOME/..." or "/..." in double quotes,
// a backslash takes the next character as it is, the last line wins. Empty when
// the text names no usable folder.
std::string UserDirFromText(const std::string& text, const std::string& name, const std::string& home);
