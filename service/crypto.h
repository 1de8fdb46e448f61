#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tabulon::service {

// Initialises libsodium; call once before any other function here. Throws on failure.
void initCrypto();

// SHA-256 of the bytes, 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);
// `bytes` random bytes from the OS generator, base64url without padding.
std::string randomToken(std::size_t bytes);
// Standard base64 with padding, as data: URLs carry bytes.
std::string base64Encode(std::string_view bytes);
// Comparison whose time does not depend on where the texts differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

// Test services only: hash at libsodium's least cost. Verification reads the cost from the stored
// hash, so hashes of either cost verify.
void setFastPasswordHashing(bool fast);

// Argon2id hash in the self-describing "$argon2id$…" form. Throws on resource exhaustion.
std::string hashPassword(std::string_view password);
// True when the password matches the stored hash.
bool verifyPassword(const std::string &hash, std::string_view password);
// Spends the time of one verification without a hash, so that an unknown login takes as long as
// a wrong password.
void burnPasswordVerification(std::string_view password);

} // namespace tabulon::service
