// The signature check that kx7 verify, test and the archive's own program
// run (signature/archive_check.h), as the tool reports it.
#pragma once

#include <string>

namespace kx7 {

// Reads the archive at `path` whole and checks it as the signed image does
// (signature/archive_check.h), then prints "Signed by FINGERPRINT" for a
// signed one, nothing for an unsigned one; `key_file` (nullptr: any signer,
// or none) names the only signer to accept. A failure ends the command:
// ToolError with exit code 13 for damage, a bad signature, a required
// signer unmet, no signature or another signer than the key's.
void check_signature(const std::string& path, const char* key_file);

}  // namespace kx7
