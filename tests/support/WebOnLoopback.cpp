/*
 * Writes four web settings through a Settings object: enabled, the given port, the loopback
 * address, and the password's hash.
 */
#include "WebOnLoopback.h"

#include "app/Settings.h"
#include "web/WebPassword.h"

void EnableWebOnLoopback(int port, const std::string& password)
{
    const Settings settings;
    settings.Set(Settings::kWebEnable, 1);
    settings.Set(Settings::kWebPort, port);
    settings.Set(Settings::kWebAddress, std::string("127.0.0.1"));
    settings.Set(Settings::kWebPassword, HashWebPassword(password));
}
