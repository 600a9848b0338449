/*
 * Wraps libsodium for the web password hash, its check, random tokens and constant-time
 * comparison. Each function first makes sure the library has been initialised, which happens once.
 */
#include "web/WebPassword.h"

#include <sodium.h>

#include <cstdio>
#include <mutex>

namespace {

bool SodiumReady()
{
    // A function-local static runs sodium_init once, even when several threads arrive first
    // together.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

std::string HashWebPassword(const std::string& password)
{
    if (!SodiumReady())
        return {};
    char hash[crypto_pwhash_STRBYTES];
    // The interactive limits (64 MiB, 2 passes) take well under a second here
    // and are what libsodium advises for a log-in.
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return {};
    return hash;
}

bool VerifyWebPassword(const std::string& hash, const std::string& password)
{
    // A string as long as the buffer or longer cannot be a valid hash with its terminator, so it
    // is refused before libsodium reads it.
    if (!SodiumReady() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string RandomToken()
{
    SodiumReady();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // 32 bytes become 64 hex digits, plus one for the terminator that sodium_bin2hex writes.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

bool TokensEqual(const std::string& a, const std::string& b)
{
    // Two empty strings never count as equal, so an empty cookie matches no session.
    return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}
