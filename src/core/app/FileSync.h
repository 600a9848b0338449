#pragma once

#include <string>

// Makes what was written to path reach the device (data and size), so that a
// power cut after this returns cannot take it back.
bool SyncFileToDevice(const std::string& path);
