// The byte source of the compressed stream: a staging area over the archive
// file, moving onto the volume files NAME.001, NAME.002, ... by itself.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "container/config_header.h"
#include "decoder/stream_io.h"
#include "platform/platform.h"

namespace kx7 {

inline constexpr uint16_t kStagingSize = 0xFE00;      // 65,024
inline constexpr uint16_t kArchiveReadSize = 0xF800;  // 63,488
// Volume names carry the volume number in three digits: an archive whose
// last volume lies beyond is damaged.
inline constexpr int kLastVolumeLimit = 999;

// What the archive input reads through: the archive file, the volume files
// behind it, and the user who inserts the next disk. Each decoding thread
// wires its own, so the worker's reads keep their own error number and its
// question waits until the runs before it have been written.
class VolumeSource {
 public:
  // One read: the count, 0 at the end of the file. A read that fails ends
  // the program with "Unable to read from file".
  virtual uint32_t read(int handle, uint8_t* buffer, uint32_t n) = 0;
  // A volume file by host path, used as given: its handle, or -1.
  virtual int open_volume(const char* host_path) = 0;
  virtual void close(int handle) = 0;
  // The next-disk prompt. Returns when the user answers Enter (try the
  // volume again); "Q", or the end of standard input, ends the program.
  virtual void ask_next_disk() = 0;

 protected:
  ~VolumeSource() = default;
};

// The files through `files`, the prompt on `console`.
struct PlatformVolumes : VolumeSource {
  PlatformVolumes(Platform& file_platform, Platform& console_platform)
      : files(file_platform), console(console_platform) {}
  explicit PlatformVolumes(Platform& platform) : PlatformVolumes(platform, platform) {}

  uint32_t read(int handle, uint8_t* buffer, uint32_t n) override;
  int open_volume(const char* host_path) override;
  void close(int handle) override;
  void ask_next_disk() override;

  Platform& files;
  Platform& console;
};

struct ArchiveInput final : ByteSource {
  ArchiveFile* archive = nullptr;
  VolumeSource* volumes = nullptr;
  char volume_name[kMaxPath + 1] = {};
  int16_t volume_number = 1;
  uint8_t* staging = nullptr;
  uint16_t held = 0;
  uint16_t start = 0;

  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override;
};

// The input reads the archive's handle (from its current position) and its
// volume files through `volumes`, and replaces the handle by each volume in
// turn.
void init_archive_input(ArchiveInput& input, ArchiveFile& archive, VolumeSource& volumes);
void release_archive_input(ArchiveInput& input);
// Reads up to n bytes of the stream. When the current file gives fewer, it
// moves on to the next volume (asking for the disk while that cannot be
// opened) and reads once more there; one volume step per call.
uint16_t read_archive(ArchiveInput& input, uint8_t* buffer, uint16_t n);
// True while volume files behind the current one are still to be read.
bool volumes_remain(const ArchiveInput& input);
// The name of volume `number` for an archive path (the final component's
// extension replaced, or ".NNN" appended). False when it does not fit.
bool make_volume_name(const char* archive_path, int number, char* out, int capacity);

}  // namespace kx7
