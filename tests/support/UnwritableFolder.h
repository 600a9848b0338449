#pragma once

#include <functional>
#include <string>

// Makes a folder one in which no file can be created, also for root: the
// immutable flag where the filesystem has it (root), else no write
// permission (an ordinary user). Returns what undoes it, or an empty function
// when neither works here.
std::function<void()> MakeFolderUnwritable(const std::string& folder);
