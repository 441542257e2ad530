/*
 * Makes the extra record sections for create's signing options. The returned callback gets the
 * record as written so far and answers with up to two sections, in a fixed order: the required
 * signer first, the signature last. The signature's record digest is taken over a body that
 * already includes the required signer's section, so changing the order would change what is
 * signed. Image, record and banner enter the statement as digests, the header as its bytes.
 */
#include "tools/archive_signing.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signature/signed_statement.h"
#include "writer/writer_text.h"

namespace kx7 {
namespace {

Digest digest_of(std::string_view bytes) {
  return strong_digest(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string bytes_of(const uint8_t* bytes, size_t n) {
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

RecordSection signature_section(const SecretKey& signer, const RecordContext& context,
                                const std::string& signed_body) {
  const RecordFront& front = context.front;
  // Both sizes are settled before use: the statement holds the image length in 32 bits, and the
  // header goes on as a bare pointer without a length.
  if (front.program_image.size() > UINT32_MAX || front.header.size() != kConfigHeaderSize) {
    throw ArchiveError("the program image is too large to sign");
  }
  SignedParts parts;
  parts.image_length = static_cast<uint32_t>(front.program_image.size());
  parts.image = digest_of(front.program_image);
  parts.record = digest_of(signed_body);
  parts.banner = digest_of(front.banner);
  parts.header = reinterpret_cast<const uint8_t*>(front.header.data());
  uint8_t stored[kSignatureSectionSize];
  format_signature_section(sign_parts(signer, parts), stored);
  return RecordSection{kTagSignature, bytes_of(stored, sizeof stored)};
}

}  // namespace

RecordExtender signing_extender(const std::optional<SecretKey>& signer,
                                const std::optional<PublicKey>& required) {
  // Captured by copy, since the callback may run after the caller's options are gone.
  return [signer, required](const RecordContext& context) {
    std::vector<RecordSection> sections;
    std::string body = context.body_so_far;
    if (required) {
      sections.push_back(RecordSection{kTagRequiredSigner, bytes_of(required->bytes, kKeySize)});
      append_record_section(body, sections.back().tag, sections.back().bytes);
    }
    if (signer) sections.push_back(signature_section(*signer, context, body));
    return sections;
  };
}

}  // namespace kx7
