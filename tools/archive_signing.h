// The sections create --sign and --require-key add to the record (what they
// sign: signature/signed_statement.h).
#pragma once

#include <optional>

#include "signature/ed25519.h"
#include "writer/record_writer.h"

namespace kx7 {

// Adds the required signer's section, then the signature section, which is
// the record's last; either may be absent.
RecordExtender signing_extender(const std::optional<SecretKey>& signer,
                                const std::optional<PublicKey>& required);

}  // namespace kx7
