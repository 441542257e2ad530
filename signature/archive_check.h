// The signature check of an archive before it is extracted or checked:
// the signed self-extractor's, and the archive tool's.
#pragma once

#include "container/extension_record.h"
#include "frontend/signature_check.h"
#include "signature/ed25519.h"

namespace kx7 {

// True when the stream, read whole as the extraction reads it (every
// volume, the next-disk prompt as usual), has the digest the record states.
bool stream_matches_record(Platform& platform, ArchiveFile& archive, const ExtensionRecord& record);

// The check itself: false for an archive without a signature (damage when
// `signature_required`, or when the record names a required signer);
// otherwise true with the signer, once the signature, the required signer
// and the stream's digest all check. Damage ends the program with
// "Self extracting archive is damaged" (13); the stream is read whole, as
// the extraction reads it, and the program file is open again afterwards.
bool check_archive_signature(Platform& platform, ArchiveFile& archive, bool signature_required,
                             PublicKey& signer);

// The check before an extraction or --check.
struct SignedArchiveCheck final : SignatureCheck {
  // The signed image carries signed archives only: there an archive
  // without a sound signature (none, a record gone, a section stripped) is
  // damaged. The tool's extract also meets unsigned archives.
  bool signature_required = true;

  void check(Platform& platform, ArchiveFile& archive, const char* key_file) override;
};

}  // namespace kx7
