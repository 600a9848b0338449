#pragma once

#include <string>

// Whole-file helpers for tests that look at a file byte for byte.

// Replaces the file's contents (creating it).
void WriteFileText(const std::string& path, const std::string& contents);
// The file's contents, or missing when it cannot be opened.
std::string ReadFileText(const std::string& path, const std::string& missing = std::string());
