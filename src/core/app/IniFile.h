#pragma once

#include <string>

// The settings store: an INI file read and written with the semantics of the
// classic profile functions. Sections and keys match without regard to ASCII
// case, blanks around keys and values are ignored, and every line that a write
// does not change is kept byte for byte. Nothing is cached: each read reads the
// file, each write replaces it atomically (temporary file + rename).
//
// Only a regular file (or a symbolic link to one) is a settings file. Anything
// else at that path (FIFO, device, directory, socket) is never read, which could
// block, nor replaced: reads give the default at once and writes return false.
// The first such path is noted for the process, with one line on standard
// error; the user interface asks for it (IniUnusableFile) to tell the user once.
// Which keys exist, and their defaults, is the business of Settings.h.

// Longest value a read returns, in bytes (the classic 520-character buffer less
// its terminator); a longer value is cut at a UTF-8 character boundary.
constexpr size_t kIniMaxValueBytes = 519;

int IniGetInt(const std::string& file, const std::string& section, const std::string& key, int defaultValue);
std::string IniGetString(const std::string& file, const std::string& section, const std::string& key,
                         const char* defaultValue = nullptr);
bool IniSetInt(const std::string& file, const std::string& section, const std::string& key, int value);
bool IniSetString(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value);

// Profile-integer conversion: optional blanks and sign, then leading decimal
// digits; 0 when there are none.
int IniParseInt(const std::string& text);

// "监控录像/" in the program directory (portable) or in the user's videos folder
// (installed), created when nothing exists there yet: one level, or with the
// videos folder as well for an installed copy.
std::string GetDefaultSaveFolder();

// False (and noted) when something other than a regular file exists at the path;
// true for a regular file and for nothing at all.
bool IniFileUsable(const std::string& file);
// The first unusable settings file of this process, or empty.
std::string IniUnusableFile();
// What the standard-error line says before the path.
constexpr const char* kIniUnusableText = "设置文件无法读取（不是普通文件），将使用默认设置，设置不会被保存：";
