// The extraction run's side of the extension record, kept in a file of its
// own: an image without the record builds extract_members from
// decode_members alone.
#include "common/fatal.h"
#include "common/messages.h"
#include "container/record_loading.h"
#include "container/record_members.h"
#include "frontend/extraction_run.h"
#include "platform/processors.h"

namespace kx7 {

void extract_members(ArchiveFile& archive, Platform* background_files, MemberFiles& member_files) {
  LoadedRecord loaded;
  const RecordLoad load = load_extension_record(archive, loaded);
  if (load == RecordLoad::damaged) FatalError(kExitDamaged, kMsgDamaged);
  if (load == RecordLoad::none) {
    decode_members(archive, background_files, member_files, member_files);
    return;
  }
  RecordMembers members(member_files, loaded.record);
  // The members' digests are made beside the file writing where it can.
  DigestCheck check(loaded.record);
  members.checked_ahead = &check;
  // Below three processors the check runs on the decoding thread
  // (frontend/background_decoding.cc), which then also carries the decoder.
  check.halves = usable_processors() < 3;
  RunsAhead ahead{check.sink, check.running};
  decode_members(archive, background_files, members, member_files, &ahead);
  members.finish();
  checked_free(loaded.body);
}

}  // namespace kx7
