#include "writer/archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "container/config_header.h"
#include "container/member_stream.h"
#include "writer/archive_files.h"
#include "writer/banner_frame.h"
#include "writer/block_index_writer.h"
#include "writer/writer_text.h"

namespace kx7 {
namespace {

// A member's file. It is read twice (the check value precedes the data), and
// must read the same both times.
class InputFile {
 public:
  InputFile(const MemberEntry& member, bool follow_links) : path_(member.host_path) {
    int flags = O_RDONLY | O_CLOEXEC;
    if (!follow_links) flags |= O_NOFOLLOW;
    fd_ = open(path_.c_str(), flags);
    if (fd_ < 0) throw ArchiveError(system_error("cannot read", path_));
    // A constructor that throws gets no destructor: the file is closed here.
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      ArchiveError error(system_error("cannot read", path_));
      close(fd_);
      throw error;
    }
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != member.size) {
      close(fd_);
      throw changed();
    }
  }
  ~InputFile() { close(fd_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Bytes read, 0 at the end.
  size_t read(uint8_t* buffer, size_t n) {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) throw ArchiveError(system_error("cannot read", path_));
    }
  }
  void rewind() {
    if (lseek(fd_, 0, SEEK_SET) != 0) throw ArchiveError(system_error("cannot read", path_));
  }
  ArchiveError changed() const {
    return ArchiveError(quoted(path_) + " changed while the archive was being written");
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// --- Plan ---

// Where everything goes: the header's place and fields, and the bytes in
// front of the stream.
struct ArchivePlan {
  HeaderFields fields;
  uint64_t header_offset = 0;
  uint64_t decoded_size = 0;  // every member's record
  std::string prefix;         // program image, padding, banner, header
};

void check_limits(const std::string& banner, const std::vector<MemberEntry>& members,
                  const WriteOptions& options, uint64_t decoded_size) {
  if (options.volume_size != 0 && options.volume_size < kMinVolumeSize) {
    throw ArchiveError("volume size " + std::to_string(options.volume_size) +
                       " is below the minimum of " + std::to_string(kMinVolumeSize) + " bytes");
  }
  if (banner.size() > kMaxBannerLength) throw ArchiveError("the banner is too long");
  if (decoded_size > kOutputLimit)
    throw ArchiveError("the files exceed the self-extractor's limit");
  if (members.size() > UINT32_MAX) throw ArchiveError("too many files");
}

ArchivePlan plan_archive(const std::string& banner, const std::vector<MemberEntry>& members,
                         const WriteOptions& options) {
  ArchivePlan plan;
  for (const MemberEntry& member : members) plan.decoded_size += member_record_size(member);
  check_limits(banner, members, options, plan.decoded_size);
  plan.fields.file_count = static_cast<uint32_t>(members.size());
  plan.fields.run_seastart = options.run_seastart;
  plan.fields.banner_length = static_cast<uint16_t>(banner.size());
  return plan;
}

// The bytes in front of the stream: the program image, padding up to the
// header's earliest place, the stored record (empty for a plain archive),
// the banner and the header.
void lay_out_prefix(ArchivePlan& plan, const std::string& program_image, const std::string& record,
                    const std::string& banner) {
  const uint64_t front = program_image.size() + record.size() + banner.size();
  plan.header_offset = std::max<uint64_t>(front, kHeaderSearchStart);
  if (!header_offset_usable(plan.header_offset)) {
    throw ArchiveError("the program image is too large");
  }
  plan.prefix = program_image;
  plan.prefix.append(plan.header_offset - front, '\0');
  plan.prefix += record;
  plan.prefix += banner;
  plan.prefix += make_config_header(plan.fields);
  // The extractor takes the first valid header at or behind 12,000.
  if (find_valid_header(plan.prefix) != static_cast<int64_t>(plan.header_offset)) {
    throw ArchiveError(
        "the program image or banner holds an earlier archive header; the self-extractor "
        "would find that one");
  }
}

// --- Write stream ---

// One run of the coder over every member's record.
struct StreamRun {
  StreamCoder& coder;
  const VolumeSink& sink;
  const ProgressSink& progress;
  uint64_t total = 0;
  uint64_t done = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20);

  // The sink never throws: its first failure is raised here.
  void check_sink() const {
    if (!sink.error().empty()) throw ArchiveError(sink.error());
  }
  void report() const {
    if (progress) progress(done, total);
  }
};

// First pass: the checksum of the data, which the record's header carries.
uint16_t checksum_pass(StreamRun& run, InputFile& input, const MemberEntry& member) {
  MemberChecksum sum;
  uint64_t length = 0;
  while (size_t got = input.read(run.buffer.data(), run.buffer.size())) {
    checksum_add(sum, run.buffer.data(), static_cast<uint32_t>(got));
    length += got;
    run.report();  // nothing coded yet, but a sign of life
  }
  if (length != member.size) throw input.changed();
  return checksum_value(sum);
}

// Second pass: the data itself, which must read as it did before.
// Returns the data's strong digest.
Digest data_pass(StreamRun& run, InputFile& input, const MemberEntry& member, uint16_t checksum) {
  input.rewind();
  MemberChecksum sum;
  StrongChecksum strong;
  strong_reset(strong);
  uint64_t length = 0;
  while (size_t got = input.read(run.buffer.data(), run.buffer.size())) {
    if (length + got > member.size) throw input.changed();
    checksum_add(sum, run.buffer.data(), static_cast<uint32_t>(got));
    strong_add(strong, run.buffer.data(), got);
    run.coder.write(run.buffer.data(), got);
    length += got;
    run.done += got;
    run.check_sink();
    run.report();
  }
  if (length != member.size || checksum_value(sum) != checksum) throw input.changed();
  return strong_finish(strong);
}

void code_header(StreamRun& run, const MemberEntry& member, uint16_t checksum) {
  const std::string header =
      member_record_header(member, member_check(static_cast<uint32_t>(member.size), checksum));
  run.coder.write(reinterpret_cast<const uint8_t*>(header.data()), header.size());
  run.done += header.size();
}

// Returns the strong digest of the member's data.
Digest code_member(StreamRun& run, const MemberEntry& member, bool follow_links) {
  if (!member.link_target.empty()) {
    // A link stored as a link has no data.
    code_header(run, member, checksum_value(MemberChecksum{}));
    run.check_sink();
    return strong_digest(nullptr, 0);
  }
  InputFile input(member, follow_links);
  const uint16_t checksum = checksum_pass(run, input, member);
  code_header(run, member, checksum);
  const Digest digest = data_pass(run, input, member, checksum);
  run.check_sink();
  run.report();
  return digest;
}

// Codes every record into the sink; the coder is gone when this returns.
// Returns each member's strong digest.
std::vector<Digest> write_stream(const std::vector<MemberEntry>& members,
                                 const WriteOptions& options, const CoderFactory& coder_factory,
                                 VolumeSink& sink, const ProgressSink& progress, uint64_t total) {
  std::unique_ptr<StreamCoder> coder = coder_factory(sink);
  StreamRun run{*coder, sink, progress, total};
  std::vector<Digest> digests;
  digests.reserve(members.size());
  for (const MemberEntry& member : members) {
    digests.push_back(code_member(run, member, options.follow_links));
  }
  coder->finish();
  run.check_sink();
  return digests;
}

// --- Record ---

std::string make_record(const std::vector<MemberEntry>& members, const std::vector<Digest>& digests,
                        const Digest& stream_digest, const RecordExtender& extender,
                        const RecordFront& front) {
  std::vector<RecordEntry> entries(members.size());
  for (size_t k = 0; k < members.size(); ++k) {
    const MemberEntry& member = members[k];
    RecordEntry& entry = entries[k];
    entry.kind = member.link_target.empty() ? MemberKind::file : MemberKind::link;
    entry.mode = member.mode;
    entry.mtime = member.mtime;
    entry.digest = digests[k];
    entry.utf8_name = member.utf8_name;
    entry.link_target = member.link_target;
  }
  return stored_record(build_record_body(entries, stream_digest, extender, front));
}

// The program file once the stream is written: the prefix with the record,
// then the stream's part that `stream_part` holds. It takes that file's
// place among the archive's files.
void put_record_in_front(std::vector<std::unique_ptr<OutputFile>>& files, const ArchivePlan& plan,
                         const std::string& archive_path) {
  auto head = std::make_unique<OutputFile>(archive_path);
  if (!head->write(reinterpret_cast<const uint8_t*>(plan.prefix.data()), plan.prefix.size()) ||
      !head->append_contents_of(*files[0])) {
    throw ArchiveError(system_error("cannot write", archive_path));
  }
  files[0] = std::move(head);
}

// --- Commit ---

// The header learns the number of volumes; then every file gets its mode and
// its name.
void commit_files(std::vector<std::unique_ptr<OutputFile>>& files, ArchivePlan& plan,
                  const std::string& archive_path, WriteResult& result) {
  plan.fields.last_volume = static_cast<int16_t>(result.volumes);
  if (result.volumes > 0 && !files[0]->flush()) {
    throw ArchiveError(system_error("cannot write", archive_path));
  }
  if (result.volumes > 0 &&
      !files[0]->write_at(plan.header_offset, make_config_header(plan.fields))) {
    throw ArchiveError(system_error("cannot write", archive_path));
  }
  const mode_t mask = current_umask();
  for (size_t k = 0; k < files.size(); ++k) files[k]->complete((k == 0 ? 0755 : 0644) & ~mask);
  // Volumes first: the program file appears only when its volumes are there.
  for (size_t k = files.size(); k-- > 0;) {
    files[k]->rename_to_final();
    result.files.insert(result.files.begin(), files[k]->final_path());
  }
}

}  // namespace

WriteResult write_archive(const std::string& archive_path, const std::string& program_image,
                          const std::string& banner, const std::vector<MemberEntry>& members,
                          const WriteOptions& options, const CoderFactory& coder_factory,
                          const ProgressSink& progress) {
  ArchivePlan plan = plan_archive(banner, members, options);
  WriteResult result;
  result.decoded_size = plan.decoded_size;

  // A plain archive's prefix is known before the stream; a record needs the
  // stream's digests, so the program file's stream part is written first
  // and the prefix put in front of it once the stream is done.
  std::vector<std::unique_ptr<OutputFile>> files;
  files.push_back(std::make_unique<OutputFile>(archive_path));
  if (options.plain) {
    lay_out_prefix(plan, program_image, "", banner);
    if (!files[0]->write(reinterpret_cast<const uint8_t*>(plan.prefix.data()),
                         plan.prefix.size())) {
      throw ArchiveError(system_error("cannot write", archive_path));
    }
  }
  VolumeSink sink(archive_path, options.volume_size, files);
  // The record also indexes the stream's blocks, for decoding it in parts.
  BlockIndexRecorder index;
  const std::vector<Digest> digests =
      write_stream(members, options, options.plain ? coder_factory : index.coder(coder_factory),
                   sink, progress, plan.decoded_size);
  result.volumes = sink.volumes();
  result.stream_size = sink.stream_size();
  if (!options.plain) {
    plan.fields.last_volume = static_cast<int16_t>(result.volumes);
    // The caller's sections come last: a signature covers the index too.
    const std::string header = make_config_header(plan.fields);
    const std::string record =
        make_record(members, digests, sink.stream_digest(),
                    chain_record_extenders(index.extender(nullptr), options.record_extender),
                    RecordFront{program_image, banner, header});
    result.record_size = static_cast<uint32_t>(record.size());
    lay_out_prefix(plan, program_image, record, banner);
    put_record_in_front(files, plan, archive_path);
  }
  result.header_offset = static_cast<uint32_t>(plan.header_offset);
  result.data_offset = static_cast<uint32_t>(plan.header_offset + kConfigHeaderSize);
  commit_files(files, plan, archive_path, result);
  return result;
}

}  // namespace kx7
