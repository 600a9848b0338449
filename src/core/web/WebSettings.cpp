/*
 * Decides whether web access may run, turns the [web] settings into a server configuration, and
 * implements the command that stores a new web password. WebAccessAllowed and ReadWebServerConfig
 * only read Settings. SetWebPassword checks the length, hashes the password with HashWebPassword
 * and writes the hash back through Settings::Set. RunWebPasswordCommand collects the password,
 * either twice with echo off or as one plain line, and leaves all validation to SetWebPassword.
 * WebPasswordMain calls InitProgramPaths before the Settings object is built.
 */
#include "web/WebSettings.h"

#include "app/Settings.h"
#include "web/WebPassword.h"
#include "web/WebServer.h"

#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// Reads the whole file in binary. An empty file also returns false, so a zero-length certificate
// or key is reported the same way as one that cannot be opened.
bool ReadText(const std::string& path, std::string& text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return !text.empty();
}

std::string ReadLine(std::istream& in)
{
    std::string line;
    std::getline(in, line);
    // A trailing carriage return is dropped so that a password piped from a CRLF source hashes the
    // same as one typed at a terminal.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// One line from the terminal without showing what is typed.
std::string ReadHidden(std::istream& in, std::ostream& out, const char* prompt)
{
    out << prompt << std::flush;
    termios saved{};
    // When stdin is not a terminal, tcgetattr fails and echo is left untouched. The line is then
    // read as it comes.
    const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also throws away any input that was typed but not yet read before echo was
        // switched off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const std::string line = ReadLine(in);
    // Echo is restored as soon as the line is read, whether or not anything was entered.
    if (tty)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so a newline is written to keep the next output on its own
    // line.
    out << "\n";
    return line;
}

} // namespace

bool WebAccessAllowed(const Settings& settings)
{
    // Both conditions must hold: the enable setting must be exactly 1, and a non-empty hash must
    // be stored.
    return settings.Get(Settings::kWebEnable) == 1 && !settings.Get(Settings::kWebPassword).empty();
}

bool ReadWebServerConfig(const Settings& settings, WebServerConfig& config, std::string& error)
{
    config.address = settings.Get(Settings::kWebAddress);
    config.port = settings.Get(Settings::kWebPort);
    const std::string cert = settings.Get(Settings::kWebCert);
    const std::string key = settings.Get(Settings::kWebKey);
    // Cleared first, so a reused config never keeps PEM text from an earlier call when HTTPS is
    // now off or a read fails.
    config.certPem.clear();
    config.keyPem.clear();
    // Neither path set means plain HTTP, which is not an error.
    if (cert.empty() && key.empty())
        return true;
    if (cert.empty() || key.empty()) {
        error = "HTTPS needs both [web] cert and key";
        return false;
    }
    if (!ReadText(cert, config.certPem) || !ReadText(key, config.keyPem)) {
        error = "cannot read the certificate " + cert + " or the key " + key;
        return false;
    }
    return true;
}

bool SetWebPassword(const Settings& settings, const std::string& password, std::string& error)
{
    // size() counts bytes, not characters, so a multibyte UTF-8 password reaches the minimum with
    // fewer characters.
    if (int(password.size()) < kWebPasswordMinLength) {
        error = "密码至少需要 " + std::to_string(kWebPasswordMinLength) + " 个字符。";
        return false;
    }
    const std::string hash = HashWebPassword(password);
    // An empty hash is treated as a failure to store, because an empty stored hash means nobody
    // can log in.
    if (hash.empty() || !settings.Set(Settings::kWebPassword, hash)) {
        error = "无法保存密码: " + settings.File();
        return false;
    }
    return true;
}

int RunWebPasswordCommand(std::istream& in, std::ostream& out, const Settings& settings, bool terminal)
{
    std::string password;
    if (terminal) {
        password = ReadHidden(in, out, "新的网页访问密码: ");
        // The second entry must match byte for byte. A mismatch exits with 1 and saves nothing.
        if (ReadHidden(in, out, "再输入一次: ") != password) {
            out << "两次输入的密码不一致，密码未更改。\n";
            return 1;
        }
    } else {
        // Without a terminal only the first line is read, with no confirmation.
        password = ReadLine(in);
    }
    std::string error;
    if (!SetWebPassword(settings, password, error)) {
        out << error << "\n";
        return 1;
    }
    out << "网页访问密码已保存到 " << settings.File() << "\n";
    return 0;
}

int WebPasswordMain()
{
    InitProgramPaths();
    // Prompts and results go to std::cerr. Stdin counts as a terminal only when isatty returns 1.
    return RunWebPasswordCommand(std::cin, std::cerr, Settings(), isatty(STDIN_FILENO) == 1);
}
