// kx7 sign: signs an archive that exists, in place: for an installer that a
// second party signs (create --require-key names that party's key).
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "container/config_header.h"
#include "container/extension_record.h"
#include "signature/signed_statement.h"
#include "tools/archive_reader.h"
#include "tools/archive_signing.h"
#include "tools/commands.h"
#include "tools/key_files.h"
#include "tools/options.h"
#include "tools/signature_report.h"
#include "tools/stub_image.h"
#include "tools/tool_error.h"
#include "writer/archive_files.h"
#include "writer/record_writer.h"
#include "writer/writer_text.h"

namespace kx7 {
namespace {

constexpr char kSignHelp[] =
    "Usage: kx7 sign --key NAME.key ARCHIVE\n"
    "\n"
    "Signs ARCHIVE anew with the secret key in NAME.key, in place of any\n"
    "signature it has: for an installer that a second party signs (kx7 create\n"
    "--require-key names that party's public key). ARCHIVE is read whole first\n"
    "(and its volume files): its stream must match its record, a signature it\n"
    "has must check, and a signer it requires must be NAME.key's. An archive\n"
    "that carries the plain self-extractor gets the signed one. Only the\n"
    "program file is rewritten; the volume files stay as they are.\n"
    "\n"
    "  -k, --key FILE  the secret key file to sign with (required)\n"
    "  -h, --help      show this text\n";

// Returns exactly n bytes or throws. A read that hits the end of the file early sets the stream's
// fail bit, so a truncated archive ends in the exception and never in a partly filled string.
std::string read_range(std::ifstream& in, uint64_t offset, uint64_t n, const std::string& path) {
  std::string bytes(n, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(n));
  if (!in) throw ToolError(kToolRefused, "cannot read " + path);
  return bytes;
}

// The record's sections but the signature, and the program image (its
// trailing zeros are the padding; the plain self-extractor becomes the
// signed one).
struct Front {
  std::string image;
  std::string body;  // preamble and the kept sections, no digest
  std::string banner;
  // Written back byte for byte by sign_command, even though its offset in the file can change with
  // the size of the image and the record before it.
  std::string header;
};

// Works backwards from the config header: the banner ends where the header starts, the footer is
// found from the header offset and the banner length, and the record of `stored` bytes ends where
// the footer begins. What lies before the record is the program image. It relies on
// check_for_signing having run first, which throws for an archive whose record is missing or
// damaged.
Front read_front(const std::string& path, const ArchiveSummary& archive) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(kToolRefused, "cannot read " + path);
  Front front;
  const uint32_t banner_at = archive.header_offset - archive.banner_length;
  front.banner = read_range(in, banner_at, archive.banner_length, path);
  front.header = read_range(in, archive.header_offset, kConfigHeaderSize, path);
  const int64_t footer_at = footer_offset_before(archive.header_offset, archive.banner_length);
  const std::string footer = read_range(in, footer_at, kRecordFooterSize, path);
  uint32_t stored = 0;
  parse_record_footer(reinterpret_cast<const uint8_t*>(footer.data()), stored);
  const int64_t record_at = footer_at - stored;
  std::string body = read_range(in, record_at, stored, path);
  const int64_t size =
      unstuff_record(reinterpret_cast<uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
  // Cuts off the digest at the end of the unstuffed record. It covers the old set of sections, so
  // sign_command computes a new one once the signature has been replaced.
  body.resize(static_cast<size_t>(size) - kDigestSize);
  front.body = body.substr(0, kRecordPreambleSize);
  // Each section is a two-byte tag, a four-byte payload length at offset 2, both little-endian,
  // and the payload. With a length of 64 the walk moves on by kSectionHeadSize + 64. Sections
  // other than the signature are copied unchanged and in their order.
  for (size_t at = kRecordPreambleSize; at < body.size();) {
    const auto* head = reinterpret_cast<const uint8_t*>(body.data() + at);
    const size_t whole = kSectionHeadSize + load_le32(head + 2);
    if (load_le16(head) != kTagSignature) front.body += body.substr(at, whole);
    at += whole;
  }
  front.image = read_range(in, 0, record_at, path);
  const std::string_view plain = embedded_stub_image();
  // The swap needs an exact match: the plain image first and nothing but zeros after it. An image
  // with a single other byte behind it is kept and only loses its trailing zeros.
  if (std::string_view(front.image).starts_with(plain) &&
      front.image.find_first_not_of('\0', plain.size()) == std::string::npos) {
    front.image = embedded_signed_stub_image();
  } else {
    // For an image "AB" followed by two zeros the last other byte is at 1, so the erase starts at
    // 2. With zeros alone, npos + 1 wraps to 0 and the image becomes empty.
    front.image.erase(front.image.find_last_not_of('\0') + 1);
  }
  return front;
}

// The program file anew: the front with its new record, the padding that
// keeps the header behind offset 12,000, then the stream part as it was.
void rewrite_program_file(const std::string& path, const ArchiveSummary& archive,
                          const std::string& prefix) {
  std::ifstream in(path, std::ios::binary);
  struct stat st;
  if (!in || stat(path.c_str(), &st) != 0) throw ToolError(kToolRefused, "cannot read " + path);
  OutputFile out(path);
  std::vector<char> buffer(1 << 20);
  bool written = out.write(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
  // The prefix already ends with the config header, so the copy starts at the old data offset,
  // wherever the new header now ends.
  in.seekg(archive.data_offset);
  // The last read usually comes up short and sets the end and fail bits, but its gcount bytes are
  // still written before the loop ends. A rest of 2.5 MiB takes three rounds: 1 MiB, 1 MiB and 0.5
  // MiB.
  while (written && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    written = out.write(reinterpret_cast<const uint8_t*>(buffer.data()),
                        static_cast<size_t>(in.gcount()));
  }
  // Tests bad() and not the stream itself, because reaching the end of the file also sets the fail
  // bit and is the normal way out of the loop.
  if (!written || in.bad()) throw ToolError(kToolRefused, "cannot write " + path);
  // Carries over the permission, set-ID and sticky bits and leaves out the file type: a mode of
  // 0100755 gives 0755.
  out.complete(st.st_mode & 07777);
  out.rename_to_final();
}

}  // namespace

int sign_command(const std::vector<std::string>& args) {
  OptionParser parser("sign", args);
  std::string key_file;
  std::optional<std::string> path;
  while (!parser.done()) {
    if (parser.flag("-h", "--help")) {
      std::fputs(kSignHelp, stdout);
      return kToolOk;
    } else if (auto v = parser.value("-k", "--key")) {
      key_file = *v;
    } else if (auto operand = parser.operand()) {
      if (path) throw ToolError(kToolUsage, "sign: one ARCHIVE only");
      path = *operand;
    }
  }
  if (key_file.empty()) throw ToolError(kToolUsage, "sign: --key FILE is required");
  if (!path) throw ToolError(kToolUsage, "sign: ARCHIVE is missing");
  const SecretKey secret = read_secret_key_file(key_file);
  const PublicKey key = public_key_of(secret);

  const SigningBasis basis = check_for_signing(*path);
  // Compared before the archive is rewritten, so a key that the record does not accept leaves the
  // program file as it was.
  if (basis.required && !same_key(*basis.required, key)) {
    throw ToolError(kToolRefused, *path + " requires the signer " +
                                      fingerprint_text(*basis.required) + "; " + key_file + " is " +
                                      fingerprint_text(key));
  }
  // run_tool catches ToolError but not ArchiveError, so the latter is converted here. A ToolError
  // thrown inside passes through with its own code and message.
  try {
    const ArchiveSummary archive = read_archive_summary(*path);
    const Front front = read_front(*path, archive);
    // The stream's digest stands in the body already; the signer reads the
    // body and the front.
    const Digest in_body;
    const RecordFront parts{front.image, front.banner, front.header};
    std::string body = front.body;
    // The extender sees the body without the old signature, which read_front left out, and its new
    // sections go behind the kept ones.
    for (const RecordSection& section :
         signing_extender(secret, std::nullopt)(RecordContext{in_body, body, parts})) {
      append_record_section(body, section.tag, section.bytes);
    }
    // Has to follow the loop, since the digest covers the preamble and every section, the new ones
    // included.
    const Digest digest = strong_digest(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    body.append(reinterpret_cast<const char*>(digest.bytes), kDigestSize);
    const std::string record = stored_record(body);
    const size_t front_size = front.image.size() + record.size() + front.banner.size();
    std::string prefix = front.image;
    // The zeros go between image and record, because read_front expects record, footer and banner
    // directly before the header. With the search start at 12,000 and a front of 11,500 bytes, 500
    // zeros are added and the header lands at 12,000; a front that is already long enough gets
    // none.
    if (front_size < kHeaderSearchStart) prefix.append(kHeaderSearchStart - front_size, '\0');
    prefix += record + front.banner + front.header;
    rewrite_program_file(*path, archive, prefix);
  } catch (const ArchiveError& e) {
    throw ToolError(kToolRefused, e.what());
  }
  std::printf("%s: signed by %s\n", path->c_str(), fingerprint_text(key).c_str());
  return kToolOk;
}

}  // namespace kx7
