// The second half of the flow: decode the stream into the member files,
// report success and start SEASTART when the header asks for it.
#pragma once

#include "common/types.h"
#include "container/config_header.h"
#include "container/member_files.h"
#include "frontend/background_decoding.h"
#include "platform/platform.h"

namespace kx7 {

// What the host's options change in a run.
struct RunOptions {
  bool quiet = false;   // no progress lines and no line per file
  bool no_run = false;  // SEASTART's command lines printed, not run
  // The archive tool's choice of members; none: every member.
  MemberChoice* choice = nullptr;
};

// The members' part of a run: the stream decoded into `handler`, which
// writes through `member_files`; a stream that ends inside a member is
// damage. `ahead` sees the runs first where a worker decodes them.
void decode_members(ArchiveFile& archive, Platform* background_files, MemberHandler& handler,
                    MemberFiles& member_files, RunsAhead* ahead = nullptr);

// The same, through the archive's extension record when it has one
// (frontend/record_run.cc): a record that fails its check is damage before
// anything is written; the record's links are made at the end. A build
// without the record gives this the body of decode_members.
void extract_members(ArchiveFile& archive, Platform* background_files, MemberFiles& member_files);

// Returns the exit code (0); every failure ends the program inside. With
// `background_files` (a platform of its own for the archive reads), the
// stream is decoded on a worker thread while this one writes the files.
int run_extraction(Platform& platform, ArchiveFile& archive, const DestinationPath& destination,
                   OverwriteMode& overwrite_mode, Platform* background_files = nullptr,
                   RunOptions options = {});

// The members listed (`listing`) or verified, as the archive tool's list
// and test show them, with nothing written; `archive_name` is the archive
// as the user named it, CP437. Returns the exit code (0); a damaged
// archive ends the program with exit code 13.
int run_inspection(Platform& platform, ArchiveFile& archive, bool listing, const char* archive_name,
                   Platform* background_files = nullptr);

}  // namespace kx7
