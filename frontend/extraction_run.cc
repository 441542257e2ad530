#include "frontend/extraction_run.h"

namespace kx7 {

// Placeholder until the decoder and the member stream are wired in.
int run_extraction(Platform&, ArchiveFile&, const DestinationPath&, OverwriteMode&) { return 0; }

}  // namespace kx7
