// The signature check of an archive before it is extracted or checked:
// the signed self-extractor's, and the archive tool's.
#pragma once

#include "frontend/signature_check.h"

namespace kx7 {

struct SignedArchiveCheck final : SignatureCheck {
  // The signed image carries signed archives only: there an archive without
  // a sound signature (none, a record gone, a section stripped) is damaged.
  // The tool also meets unsigned archives and says so.
  bool signature_required = true;

  void check(Platform& platform, ArchiveFile& archive, const char* key_file,
             SignatureUse use) override;
};

}  // namespace kx7
