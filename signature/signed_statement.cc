/*
 * Builds the bytes a signature covers, signs or verifies them, and converts the signature section
 * to and from its stored form. Signing and checking both go through form_statement, so they agree
 * on the layout. A checker parses the section, learns from signed_body_length how much of the body
 * to digest, fills SignedParts and calls section_signs.
 */
#include "signature/signed_statement.h"

#include <cstring>
#include <initializer_list>

#include "common/endian.h"

namespace kx7 {

void form_statement(const SignedParts& parts, Statement& out) {
  uint8_t* at = out;
  std::memcpy(at, kStatementContext, sizeof kStatementContext);
  // The NUL counts here, and the fields fill the statement exactly: 17 + 4 + 3 * 32 + 37 = 154
  // bytes.
  at += sizeof kStatementContext;
  store_le32(at, parts.image_length);
  at += 4;
  for (const Digest* digest : {&parts.image, &parts.record, &parts.banner}) {
    std::memcpy(at, digest->bytes, kDigestSize);
    at += kDigestSize;
  }
  std::memcpy(at, parts.header, kConfigHeaderSize);
}

SignatureSection sign_parts(const SecretKey& secret, const SignedParts& parts) {
  Statement statement;
  form_statement(parts, statement);
  SignatureSection section;
  section.key = public_key_of(secret);
  section.signature = sign_message(secret, statement, sizeof statement);
  section.image_length = parts.image_length;
  return section;
}

bool section_signs(const SignatureSection& section, const SignedParts& parts) {
  Statement statement;
  form_statement(parts, statement);
  // The statement holds the length from the parts, so the section's own copy must be compared
  // separately.
  return section.image_length == parts.image_length &&
         signature_valid(section.key, statement, sizeof statement, section.signature);
}

void format_signature_section(const SignatureSection& section,
                              uint8_t (&out)[kSignatureSectionSize]) {
  std::memcpy(out, section.key.bytes, kKeySize);
  std::memcpy(out + kKeySize, section.signature.bytes, kSignatureSize);
  store_le32(out + kKeySize + kSignatureSize, section.image_length);
}

bool parse_signature_section(const RecordSpan& span, SignatureSection& section) {
  if (span.bytes == nullptr || span.size != kSignatureSectionSize) return false;
  std::memcpy(section.key.bytes, span.bytes, kKeySize);
  std::memcpy(section.signature.bytes, span.bytes + kKeySize, kSignatureSize);
  section.image_length = load_le32(span.bytes + kKeySize + kSignatureSize);
  return true;
}

bool parse_required_signer(const RecordSpan& span, PublicKey& key) {
  if (span.bytes == nullptr || span.size != kRequiredSignerSectionSize) return false;
  std::memcpy(key.bytes, span.bytes, kKeySize);
  return true;
}

int64_t signed_body_length(const ExtensionRecord& record, const RecordSpan& signature) {
  // The record's closing digest takes its last kDigestSize bytes, so the last section ends right
  // in front of it.
  const uint8_t* section_end = signature.bytes + signature.size;
  if (section_end != record.body + record.size - kDigestSize) return -1;
  // The span starts behind the section's head, which is stepped over too and so stays outside the
  // signed body.
  return signature.bytes - kSectionHeadSize - record.body;
}

}  // namespace kx7
