#include "container/archive_input.h"

#include <cstring>

#include "common/fatal.h"
#include "common/messages.h"

namespace kx7 {
namespace {

static_assert(kStagingSize - kArchiveReadSize + 1 == 1537);

constexpr int kKeyEnter = 13;

// Asks for the next disk until the user answers Enter (then the volume is
// tried again); "Q", or the end of standard input, ends the program.
void ask_for_next_disk(Platform& console) {
  console.write_out(kNextDiskPrompt);
  int key;
  for (;;) {
    key = console.read_key();
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    if (key == kKeyEnter || key == 'Q' || key == kKeyEndOfInput) break;
  }
  console.write_out(kClearLine);
  if (key == kKeyEnter) return;
  console.write_out(kQuitText);
  exit_program(kExitQuit);
}

// Closes the current file and opens the next volume in its place.
void open_next_volume(ArchiveInput& input) {
  ArchiveFile& archive = *input.archive;
  VolumeSource& volumes = *input.volumes;
  if (input.volume_number > kLastVolumeLimit ||
      !make_volume_name(archive.archive_path, input.volume_number, input.volume_name,
                        sizeof input.volume_name)) {
    FatalError(kExitDamaged, kMsgDamaged);
  }
  ++input.volume_number;
  volumes.close(archive.archive_handle);
  archive.archive_handle = -1;
  for (;;) {
    int handle = volumes.open_volume(input.volume_name);
    if (handle >= 0) {
      archive.archive_handle = handle;
      return;
    }
    volumes.ask_next_disk();
  }
}

}  // namespace

uint32_t PlatformVolumes::read(int handle, uint8_t* buffer, uint32_t n) {
  return read_or_fail(files, handle, buffer, n);
}

int PlatformVolumes::open_volume(const char* host_path) { return files.open_read_host(host_path); }

void PlatformVolumes::close(int handle) { files.close_file(handle); }

void PlatformVolumes::ask_next_disk() { ask_for_next_disk(console); }

bool volumes_remain(const ArchiveInput& input) {
  return input.volume_number <= input.archive->header.last_volume;
}

void init_archive_input(ArchiveInput& input, ArchiveFile& archive, VolumeSource& volumes) {
  if (archive.header.last_volume > kLastVolumeLimit) FatalError(kExitDamaged, kMsgDamaged);
  input.archive = &archive;
  input.volumes = &volumes;
  std::memcpy(input.volume_name, archive.archive_path, sizeof input.volume_name);
  input.volume_number = 1;
  input.staging = nullptr;
  input.held = 0;
  input.start = 0;
}

void release_archive_input(ArchiveInput& input) {
  checked_free(input.staging);
  input.staging = nullptr;
  input.held = 0;
  input.start = 0;
}

// One volume step per call: a short read of the current file moves on to
// the next volume, where exactly one more read is made, even if it too comes
// back short.
uint16_t read_archive(ArchiveInput& input, uint8_t* buffer, uint16_t n) {
  ArchiveFile& archive = *input.archive;
  uint32_t count = input.volumes->read(archive.archive_handle, buffer, n);
  if (count >= n || !volumes_remain(input)) return static_cast<uint16_t>(count);
  open_next_volume(input);
  count += input.volumes->read(archive.archive_handle, buffer + count, n - count);
  return static_cast<uint16_t>(count);
}

// A refill happens only when the request cannot be served from what is
// held; it reads behind at most n - 1 held bytes, and with n <= 1,537 that
// stays inside the staging area. A volume smaller than what the request
// still lacks (even an empty one) must not cut the stream: the refill is
// repeated, one volume step each, until the request is filled or the last
// volume has ended.
uint16_t ArchiveInput::fill_bytes(uint8_t* destination, uint16_t n) {
  if (staging == nullptr) staging = static_cast<uint8_t*>(checked_alloc(kStagingSize));
  if (n > held) {
    if (held != 0) std::memmove(staging, staging + start, held);
    start = 0;
    do {
      held = static_cast<uint16_t>(held + read_archive(*this, staging + held, kArchiveReadSize));
    } while (n > held && volumes_remain(*this));
  }
  uint16_t count = n <= held ? n : held;
  std::memcpy(destination, staging + start, count);
  start = static_cast<uint16_t>(start + count);
  held = static_cast<uint16_t>(held - count);
  return count;
}

bool make_volume_name(const char* archive_path, int number, char* out, int capacity) {
  if (number < 0 || number > kLastVolumeLimit || capacity <= 0) return false;
  const char* final_component = std::strrchr(archive_path, '/');
  final_component = final_component != nullptr ? final_component + 1 : archive_path;
  const char* dot = std::strrchr(final_component, '.');
  size_t keep =
      dot != nullptr ? static_cast<size_t>(dot - archive_path) : std::strlen(archive_path);
  // keep bytes, ".", three digits, the terminator.
  if (keep + 5 > static_cast<size_t>(capacity)) return false;
  std::memmove(out, archive_path, keep);
  out[keep] = '.';
  out[keep + 1] = static_cast<char>('0' + number / 100);
  out[keep + 2] = static_cast<char>('0' + number / 10 % 10);
  out[keep + 3] = static_cast<char>('0' + number % 10);
  out[keep + 4] = '\0';
  return true;
}

}  // namespace kx7
