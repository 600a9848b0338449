#pragma once

#include <iosfwd>
#include <string>

class Settings;
struct WebServerConfig;

// Web access runs only when switched on and a password is set: there is no
// way to open the recorder to the network without one.
bool WebAccessAllowed(const Settings& settings);

// The [web] settings as a server configuration; false with the reason when a
// configured certificate or key cannot be read (the server then stays off
// rather than serving the password in clear text).
bool ReadWebServerConfig(const Settings& settings, WebServerConfig& config, std::string& error);

// Stores the hash of a new password (which ends every open session); false
// with the reason in Chinese when it is too short or cannot be stored.
bool SetWebPassword(const Settings& settings, const std::string& password, std::string& error);

// "Torvane web-password": reads the new password from in (asked twice, without
// echo, on a terminal; one line otherwise), stores its hash and returns the
// exit status.
int RunWebPasswordCommand(std::istream& in, std::ostream& out, const Settings& settings, bool terminal);

// The whole command as main() runs it, before any Qt application exists.
int WebPasswordMain();
