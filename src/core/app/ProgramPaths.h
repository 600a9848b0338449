#pragma once

#include "app/ProgramPlaces.h"

#include <string>

// Directory of the running executable, with a trailing '/'. Program files are
// resolved against it (portable) or against the places of an installed copy
// (ProgramPlaces.h), never against the working directory.
std::string GetProgramDir();
// Full path of the running executable; the path it was started from also
// after a package upgrade replaced the file.
std::string GetProgramPath();

// Set once at start-up by InitProgramPaths(); tests may point them elsewhere.
extern std::string g_programDir;
extern std::string g_configPath;
// Portable until InitProgramPaths() finds an installed copy. While portable,
// every program file follows g_programDir, which is what tests set.
extern ProgramPlaces g_programPlaces;

// Sets g_programDir from GetProgramDir(), decides g_programPlaces, and sets
// g_configPath to its config.ini. An installed copy gets its configuration and
// data folders created here, so that the first write of either succeeds.
void InitProgramPaths();

// Folders of the program's files, each ending in '/'.
enum class ProgramPlace
{
    Index,     // video.db
    Resources, // skin.qss, readme.html, help.chm
    Videos,    // holds the default recording folder
};
std::string ProgramPlaceDir(ProgramPlace place);

// True when a file or directory exists at the path (the attribute query of the
// folder-exists rule: an empty path does not exist).
bool PathExists(const std::string& path);
