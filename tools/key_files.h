// The tool's key files (the format is in signature/key_text.h): made by
// `kx7 keygen`, read by create --sign, --require-key and verify --key.
#pragma once

#include <string>

#include "signature/ed25519.h"

namespace kx7 {

// ToolError (refused) when the file cannot be read or is not such a key.
PublicKey read_public_key_file(const std::string& path);
SecretKey read_secret_key_file(const std::string& path);
// The key's fingerprint as users compare it.
std::string fingerprint_text(const PublicKey& key);

}  // namespace kx7
