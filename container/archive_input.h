// The byte source of the compressed stream: a staging area over the archive
// file, moving onto the volume files NAME.001, NAME.002, ... by itself.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "container/config_header.h"
#include "decoder/stream_io.h"

namespace kx7 {

inline constexpr uint16_t kStagingSize = 0xFE00;  // 65,024
inline constexpr uint16_t kArchiveReadSize = 0xF800;  // 63,488

struct ArchiveInput final : ByteSource {
  ArchiveFile* archive = nullptr;
  char volume_name[kMaxPath + 1] = {};
  int16_t volume_number = 1;
  uint8_t* staging = nullptr;
  uint16_t held = 0;
  uint16_t start = 0;

  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override;
};

void init_archive_input(ArchiveInput& input, ArchiveFile& archive);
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
