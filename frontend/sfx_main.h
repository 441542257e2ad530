// The self-extractor's flow, callable by the program entry and by the
// archive tool's `extract` command.
#pragma once

#include "container/member_files.h"
#include "frontend/signature_check.h"
#include "platform/platform.h"

namespace kx7 {

// argv[0] is used as received in the usage text; archive_path is the host
// path of the archive file (argument 0 itself, or the program's real path
// when it was found through PATH). Returns the exit code. With
// `background_files` the stream is decoded on a worker thread, its archive
// reads through that platform (see frontend/background_decoding.h).
// `signatures` is the signed image's check (nullptr: the plain image);
// `choice` the archive tool's choice of members (nullptr: all of them).
int sfx_main(Platform& platform, int argc, const char* const* argv, const char* archive_path,
             Platform* background_files = nullptr, SignatureCheck* signatures = nullptr,
             MemberChoice* choice = nullptr);

}  // namespace kx7
