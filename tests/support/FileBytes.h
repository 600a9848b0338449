#pragma once

#include <QByteArray>

#include <string>

// A file's bytes, for checks that a file was left exactly as it was. Empty
// when it cannot be read.
QByteArray ReadFileBytes(const std::string& path);
// Replaces the file's contents; false when it cannot be written.
bool WriteFileBytes(const std::string& path, const QByteArray& contents);
