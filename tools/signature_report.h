// The signature check that kx7 verify, test and the archive's own program
// run (signature/archive_check.h), as the tool reports it.
#pragma once

#include <optional>
#include <string>

#include "signature/ed25519.h"

namespace kx7 {

// Reads the archive at `path` whole and checks it as the signed image does
// (signature/archive_check.h), then prints "Signed by FINGERPRINT" for a
// signed one, nothing for an unsigned one; `key_file` (nullptr: any signer,
// or none) names the only signer to accept. A failure ends the command:
// ToolError with exit code 13 for damage, a bad signature, a required
// signer unmet, no signature or another signer than the key's.
void check_signature(const std::string& path, const char* key_file);

// What signing an existing archive anew rests on, once the archive at
// `path` is read whole and found sound: its stream matches its record and
// a signature it has checks (ToolError 13 otherwise; 2 for an archive
// without a record).
struct SigningBasis {
  std::optional<PublicKey> signer;    // the signature it has, if any
  std::optional<PublicKey> required;  // the signer its record requires
};
SigningBasis check_for_signing(const std::string& path);

}  // namespace kx7
