// The extractor's side of the member stream: each member becomes a file
// under the destination, with its progress and result lines on the console,
// and its length, date, time, attributes and check value settled at its end.
#pragma once

#include <cstdint>

#include "common/types.h"
#include "container/member_stream.h"
#include "container/output_files.h"

namespace kx7 {

// Writes n bytes to the handle (nothing for -1). A short write ends the
// program with "Write failed": exit code the system's error number, or
// kExitShortWrite when the system named none.
void write_member_data(Platform& platform, int handle, const uint8_t* bytes, uint32_t n);

// What an archive's extension record adds to each member written: a check
// of its own, and the host's mode and time.
class MemberExtras {
 public:
  virtual void data(const uint8_t* bytes, uint32_t n) = 0;
  // Through the open handle, before it is closed; true when it gave the
  // file its time (the header's date and time are then not set).
  virtual bool before_close(int handle) = 0;
  // By path, once closed, before the attributes are set.
  virtual void after_close(const char* output_path) = 0;
  // The member's own check, decided with its length and check value.
  virtual bool verified() = 0;

 protected:
  ~MemberExtras() = default;
};

// What the archive tool adds to the extractor's run: which members are
// written (the others pass without a file or a line), and word of each
// member done (for its progress bar).
class MemberChoice {
 public:
  virtual bool chosen(const MemberHeader& header) = 0;
  virtual void member_done(const MemberHeader& header) = 0;

 protected:
  ~MemberChoice() = default;
};

struct MemberFiles final : MemberHandler {
  MemberFiles(OutputFiles& output_files, const DestinationPath& destination);

  bool open_member(const MemberHeader& header, bool refused) override;
  void member_data(const uint8_t* bytes, uint32_t n) override;
  void member_progress(const MemberHeader& header, bool written, unsigned percent) override;
  void finish_member(const MemberHeader& header, bool written, uint16_t value) override;

  // Closes the output file of a member the stream left incomplete; it keeps
  // the bytes written so far and gets no date, time or attributes.
  void close_incomplete();

  OutputFiles& files;
  // The destination prefix, then the current member's name behind it.
  char output_path[kMaxPath + 1] = {};
  uint16_t destination_length = 0;
  int output_handle = -1;  // -1 while the member is skipped
  bool quiet = false;      // no progress lines and no result lines
  // Set by the extension record: the name the next member's file gets when
  // it is not the stream's name (NUL-terminated), and the extras.
  const char* path_name = nullptr;
  MemberExtras* extras = nullptr;
  MemberChoice* choice = nullptr;  // none: every member
  bool passed_over = false;        // the current member is not chosen
};

}  // namespace kx7
