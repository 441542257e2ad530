#include "container/member_files.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"

namespace kx7 {
namespace {

constexpr char kExtracting[] = "\rExtracting ";
constexpr char kSkipping[] = "\rSkipping ";
constexpr char kMemberOk[] = "OK   \n";

// "\rExtracting " or "\rSkipping ", the name as stored, " ".
size_t member_line(char* line, const MemberHeader& header, bool written) {
  const char* lead = written ? kExtracting : kSkipping;
  size_t n = std::strlen(lead);
  std::memcpy(line, lead, n);
  std::memcpy(line + n, header.name, header.name_length);
  n += header.name_length;
  line[n++] = ' ';
  return n;
}

// Room for the longest lead, a name and " 100% ".
constexpr size_t kLineSize = sizeof kExtracting + kMaxNameLength + 8;

}  // namespace

void write_member_data(Platform& platform, int handle, const uint8_t* bytes, uint32_t n) {
  if (handle < 0) return;
  // A fresh error number, so that a short write the system does not
  // explain is not blamed on an earlier, unrelated failure.
  platform.error_number = 0;
  int32_t written = platform.write_bytes(handle, bytes, n);
  if (written < 0 || static_cast<uint32_t>(written) != n) {
    int code = platform.error_number != 0 ? platform.error_number : kExitShortWrite;
    FatalError(code, kMsgWriteFailed);
  }
}

MemberFiles::MemberFiles(OutputFiles& output_files, const DestinationPath& destination)
    : files(output_files) {
  size_t n = std::strlen(destination.text);
  if (n > static_cast<size_t>(kMaxPath)) n = kMaxPath;
  std::memcpy(output_path, destination.text, n);
  output_path[n] = '\0';
  destination_length = static_cast<uint16_t>(n);
}

bool MemberFiles::open_member(const MemberHeader& header, bool refused) {
  output_handle = -1;
  passed_over = choice != nullptr && !choice->chosen(header);
  if (refused || passed_over) return false;
  const char* name = path_name != nullptr ? path_name : header.name;
  const size_t name_length = std::strlen(name);
  if (destination_length + name_length > static_cast<size_t>(kMaxPath)) {
    // The host cannot name such a file: as if it could not be written.
    FatalError(kErrPathNotFound, kMsgCannotWrite);
  }
  std::memcpy(output_path + destination_length, name, name_length + 1);
  output_handle = open_output(files, output_path);
  return output_handle >= 0;
}

void MemberFiles::member_data(const uint8_t* bytes, uint32_t n) {
  write_member_data(files.platform, output_handle, bytes, n);
  if (extras != nullptr) extras->data(bytes, n);
}

void MemberFiles::member_progress(const MemberHeader& header, bool written, unsigned percent) {
  if (quiet || passed_over) return;
  char line[kLineSize];
  size_t n = member_line(line, header, written);
  if (percent >= 100) line[n++] = static_cast<char>('0' + percent / 100);
  line[n++] = static_cast<char>('0' + percent / 10 % 10);
  line[n++] = static_cast<char>('0' + percent % 10);
  line[n++] = '%';
  line[n++] = ' ';
  files.platform.write_text(Stream::out, line, n);
}

void MemberFiles::finish_member(const MemberHeader& header, bool written, uint16_t value) {
  if (choice != nullptr) choice->member_done(header);
  if (passed_over) return;
  Platform& platform = files.platform;
  char line[kLineSize + sizeof kMemberOk];
  size_t n = member_line(line, header, written);
  // The result line in one write: nothing reaches the console between its
  // two halves unless the member is damaged.
  bool verified = true;
  if (written) {
    uint32_t length = platform.file_length(output_handle);
    // Date and time through the open handle, and nothing written after
    // them; the attributes by path once closed (read-only may follow).
    if (extras == nullptr || !extras->before_close(output_handle)) {
      platform.set_file_time(output_handle, header.date, header.time);
    }
    platform.close_file(output_handle);
    output_handle = -1;
    if (extras != nullptr) extras->after_close(output_path);
    platform.set_attributes(output_path, header.attributes);
    const bool extras_verified = extras == nullptr || extras->verified();
    verified = member_verified(header, length, value) && extras_verified;
  }
  if (!verified) {
    if (!quiet) platform.write_text(Stream::out, line, n);
    FatalError(kExitDamaged, kMsgDamaged);
  }
  if (quiet) return;
  std::memcpy(line + n, kMemberOk, sizeof kMemberOk - 1);
  platform.write_text(Stream::out, line, n + sizeof kMemberOk - 1);
}

void MemberFiles::close_incomplete() {
  if (output_handle < 0) return;
  files.platform.close_file(output_handle);
  output_handle = -1;
}

}  // namespace kx7
