// The tool's side of signed archives: the sections create --sign and
// --require-key add to the record, and the check that verify and test run
// (the signed self-extractor's own, signature/archive_check.h).
#pragma once

#include <optional>
#include <string>

#include "signature/ed25519.h"
#include "writer/record_writer.h"

namespace kx7 {

// Adds the required signer's section, then the signature section, which is
// the record's last; either may be absent.
RecordExtender signing_extender(const std::optional<SecretKey>& signer,
                                const std::optional<PublicKey>& required);

// Reads the archive at `path` whole and checks it as the signed image does
// (signature/archive_check.h), then prints "Signed by FINGERPRINT" for a
// signed one, nothing for an unsigned one; `key_file` (nullptr: any signer,
// or none) names the only signer to accept. A failure ends the command:
// ToolError with exit code 13 for damage, a bad signature, a required
// signer unmet, no signature or another signer than the key's.
void check_signature(const std::string& path, const char* key_file);

}  // namespace kx7
