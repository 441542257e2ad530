// Where an image with signature checking built in (kx7sfx_signed, see
// signature/) joins the run. The plain image passes none: to it no archive
// is signed, and it behaves as it always has.
#pragma once

#include "container/config_header.h"
#include "platform/platform.h"

namespace kx7 {

// What a run shows or ends with; the texts are the same in both images.
inline constexpr char kSignedByText[] = "Signed by ";
inline constexpr char kMsgNotSignedByKey[] = "Not signed by the key given";
inline constexpr char kMsgKeyFileUnusable[] = "Cannot use the key file";

class SignatureCheck {
 public:
  // Called when the destination is settled, before the file count
  // (extraction), or before the listing (--check). A signed archive is read
  // whole, every volume with the next-disk prompt as usual, its stream's
  // checksum and its signature are checked, and "Signed by FINGERPRINT" is
  // shown. `key_file` (--key: a host path, or nullptr) names the one signer
  // to accept. Every failure ends the program before anything is written:
  // damage with "Self extracting archive is damaged" (13).
  virtual void check(Platform& platform, ArchiveFile& archive, const char* key_file) = 0;

 protected:
  ~SignatureCheck() = default;
};

// The plain image's answer: with a pinned key the run ends, since nothing
// here can show that key's signature; otherwise nothing happens.
void check_without_signatures(const char* key_file);

}  // namespace kx7
