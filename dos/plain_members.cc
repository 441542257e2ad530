// extract_members for the DOS image, which carries no extension record:
// the members come from the stream alone.
#include "frontend/extraction_run.h"

namespace kx7 {

void extract_members(ArchiveFile& archive, Platform* background_files, MemberFiles& member_files) {
  decode_members(archive, background_files, member_files, member_files);
}

}  // namespace kx7
