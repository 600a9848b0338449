#pragma once

#include <string>

// The web password is only ever stored as an Argon2id hash in libsodium's
// string form ("$argon2id$v=19$m=...,t=...,p=...$salt$hash"), which carries its
// own salt and cost, so a later version can raise the cost and old hashes
// still verify.

// Shortest password the program accepts.
constexpr int kWebPasswordMinLength = 8;

// Empty when hashing failed (out of memory).
std::string HashWebPassword(const std::string& password);
// False for a wrong password, and for a hash that is empty or malformed.
bool VerifyWebPassword(const std::string& hash, const std::string& password);

// 256 random bits as 64 lower-case hexadecimal digits (sessions, CSRF tokens).
std::string RandomToken();
// Compares in time that depends only on the lengths, not on where they differ.
bool TokensEqual(const std::string& a, const std::string& b);
