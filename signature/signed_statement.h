// What a signature in the extension record signs, and the sections that
// carry it (container/extension_record.h has the tags).
//
// The signature section is the record's last section: the public key (32
// bytes), the Ed25519 signature (64 bytes) and the program image's length
// (u32, little-endian). The signature is over the statement
//   "kx7-signature-v1" 0x00
//   the program image's length, u32
//   digest of the program image (the file's first bytes, that many)
//   digest of the record's body in front of the signature section
//   digest of the banner text
//   the 37 header bytes
// where a digest is the record's own, BLAKE2b-256. Between the image and
// the stored record only zeros may stand (the padding that keeps the header
// behind offset 12,000). The body in front holds the stream's digest and
// every member's, so the statement settles every byte that decides what is
// extracted and run. The record's closing digest and the stored form's
// added bytes follow from the rest and are not in it.
//
// The required-signer section holds one public key: the signed image then
// extracts the archive only when that key has signed it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "container/config_header.h"
#include "container/extension_record.h"
#include "container/strong_checksum.h"
#include "signature/ed25519.h"

namespace kx7 {

inline constexpr char kStatementContext[] = "kx7-signature-v1";  // with its NUL
inline constexpr size_t kStatementSize =
    sizeof kStatementContext + 4 + 3 * kDigestSize + kConfigHeaderSize;
using Statement = uint8_t[kStatementSize];

struct SignedParts {
  uint32_t image_length = 0;
  Digest image;
  Digest record;
  Digest banner;
  const uint8_t* header = nullptr;  // kConfigHeaderSize bytes
};

void form_statement(const SignedParts& parts, Statement& out);

inline constexpr uint32_t kSignatureSectionSize = kKeySize + kSignatureSize + 4;
inline constexpr uint32_t kRequiredSignerSectionSize = kKeySize;

struct SignatureSection {
  PublicKey key;
  Signature signature;
  uint32_t image_length = 0;
};

// The section that signs these parts (image_length among them).
SignatureSection sign_parts(const SecretKey& secret, const SignedParts& parts);
// True when the section's signature is its key's signature of the parts.
bool section_signs(const SignatureSection& section, const SignedParts& parts);

void format_signature_section(const SignatureSection& section,
                              uint8_t (&out)[kSignatureSectionSize]);
// False when the section has another size.
bool parse_signature_section(const RecordSpan& span, SignatureSection& section);
bool parse_required_signer(const RecordSpan& span, PublicKey& key);

// Where the body in front of the signature section ends, or -1 when the
// section is not the record's last one (a section behind it would not be
// signed).
int64_t signed_body_length(const ExtensionRecord& record, const RecordSpan& signature);

}  // namespace kx7
