/*
 * Loads key files into key structs and turns a public key into its fingerprint text. Both readers
 * share one bounded read and leave the format to the parsers of signature/key_text.h. A file that
 * cannot be read or parsed ends in a ToolError with kToolRefused.
 */
#include "tools/key_files.h"

#include <fstream>
#include <iterator>

#include "signature/key_text.h"
#include "tools/tool_error.h"

namespace kx7 {
namespace {

// A key file is one short line; anything much longer is not one.
std::string read_key_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(kToolRefused, "cannot read the key file " + path);
  // However large the file, at most two bytes more than a key line are taken into memory.
  std::string text(kKeyLineLength + 2, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets eofbit and failbit, which is no error here; only badbit
  // is. gcount then gives the length really read.
  if (in.bad()) throw ToolError(kToolRefused, "cannot read the key file " + path);
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

PublicKey read_public_key_file(const std::string& path) {
  const std::string text = read_key_text(path);
  PublicKey key;
  if (!parse_public_key(text.data(), text.size(), key)) {
    throw ToolError(kToolRefused, path + " is not a public key file (\"" +
                                      std::string(kPublicKeyPrefix) + "\" and 64 hex digits)");
  }
  return key;
}

SecretKey read_secret_key_file(const std::string& path) {
  const std::string text = read_key_text(path);
  SecretKey key;
  if (!parse_secret_key(text.data(), text.size(), key)) {
    throw ToolError(kToolRefused, path + " is not a secret key file (\"" +
                                      std::string(kSecretKeyPrefix) + "\" and 64 hex digits)");
  }
  return key;
}

std::string fingerprint_text(const PublicKey& key) {
  FingerprintText text;
  key_fingerprint(key, text);
  return text;
}

}  // namespace kx7
