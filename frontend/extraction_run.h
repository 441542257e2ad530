// The second half of the flow: decode the stream into the member files,
// report success and start SEASTART when the header asks for it.
#pragma once

#include "common/types.h"
#include "container/config_header.h"
#include "platform/platform.h"

namespace kx7 {

// Returns the exit code (0); every failure ends the program inside. With
// `background_files` (a platform of its own for the archive reads), the
// stream is decoded on a worker thread while this one writes the files.
int run_extraction(Platform& platform, ArchiveFile& archive, const DestinationPath& destination,
                   OverwriteMode& overwrite_mode, Platform* background_files = nullptr);

}  // namespace kx7
