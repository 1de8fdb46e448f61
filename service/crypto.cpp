/*
 * Puts hashing, random tokens, base64 and password checks behind plain strings, using libsodium.
 * Password hashes carry their own salt and cost, so the shared fast flag matters when a hash is
 * made and not when it is verified.
 */
#include "crypto.h"

#include <sodium.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tabulon::service {

void initCrypto()
{
    // A repeated call returns 1, which is not a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
}

std::string sha256Hex(std::string_view bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

std::string randomToken(std::size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    randombytes_buf(random.data(), random.size());
    // The length macro counts the closing NUL: 16 bytes give 22 characters and room for 23. The
    // resize below cuts it off.
    std::string text(sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), random.data(), random.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.resize(text.find('\0'));
    // Wipes the raw bytes before their memory is freed; the returned text still carries the same
    // secret.
    sodium_memzero(random.data(), random.size());
    return text;
}

std::string base64Encode(std::string_view bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // Length is compared openly, so only the contents are hidden from timing.
    if (a.size() != b.size())
        return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {
std::atomic<bool> s_fastHashing{false};
}

void setFastPasswordHashing(bool fast)
{
    s_fastHashing = fast;
}

std::string hashPassword(std::string_view password)
{
    // Read once, so that both limits below come from the same setting even if another thread
    // changes it meanwhile.
    const bool fast = s_fastHashing;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return hash;
}

bool verifyPassword(const std::string &hash, std::string_view password)
{
    // A malformed stored hash gives false, just like a wrong password.
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void burnPasswordVerification(std::string_view password)
{
    static std::once_flag once;
    static std::string dummy;
    // The hash is made on the first call, which therefore takes longer than later ones, and is
    // shared by all threads.
    std::call_once(once, [] { dummy = hashPassword(randomToken(16)); });
    verifyPassword(dummy, password);
}

} // namespace tabulon::service
