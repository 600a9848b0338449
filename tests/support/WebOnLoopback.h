#pragma once

#include <string>

// Turns web access on in the current settings file, on 127.0.0.1:port with
// this password (stored as its hash, as the options dialog stores it).
void EnableWebOnLoopback(int port, const std::string& password);
