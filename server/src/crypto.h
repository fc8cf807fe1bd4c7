// Secrets handed to clients (tickets, tokens) and the hashes kept of them.
#pragma once

#include <string>
#include <string_view>

namespace kelvora {

// 256 random bits from the system's CSPRNG, URL-safe base64 without padding.
std::string random_secret();

// Lower-case hex SHA-256 of the text; only this is stored for a secret.
std::string sha256_hex(std::string_view text);

}  // namespace kelvora
