// A decoded stream handed to the MemberSink in chunks whose sizes come from
// the input must give exactly the members, names, data and verdicts that
// the same stream gives in whole 32,768-byte runs; progress must stay within
// 0..100 and never fall inside a member.
//
// Input: byte 0 = number k of chunk-size bytes (taken modulo 64), then k
// bytes that the chunk sizes are drawn from (cycled), then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/member_stream.h"
#include "fuzz/fuzz_support.h"

namespace {

using kx7::MemberHeader;
using kx7::fuzz::require;

struct Member {
  MemberHeader header;
  bool refused = false;
  bool written = false;
  std::vector<uint8_t> data;
  bool finished = false;
  uint16_t value = 0;
  bool verified = false;
  bool operator==(const Member& o) const {
    const MemberHeader& a = header;
    const MemberHeader& b = o.header;
    return a.attributes == b.attributes && a.date == b.date && a.time == b.time &&
           a.check == b.check && a.size == b.size && a.name_length == b.name_length &&
           std::string(a.name) == b.name && refused == o.refused && written == o.written &&
           data == o.data && finished == o.finished && value == o.value && verified == o.verified;
  }
};

// Records every member; skips some (refused ones, and those whose check
// value is odd) so that the skip path is split as well.
struct Recorder final : kx7::MemberHandler {
  std::vector<Member> members;
  unsigned last_percent = 0;

  bool open_member(const MemberHeader& header, bool refused) override {
    require(members.empty() || members.back().finished, "member opened inside a member");
    require(refused == kx7::is_refused_name(header.name), "refusal differs from the rules");
    Member m;
    m.header = header;
    m.refused = refused;
    m.written = !refused && (header.check & 1) == 0;
    members.push_back(m);
    last_percent = 0;
    return members.back().written;
  }
  void member_data(const uint8_t* bytes, uint32_t n) override {
    require(!members.empty() && members.back().written, "data for a skipped member");
    require(n >= 1, "empty data piece");
    members.back().data.insert(members.back().data.end(), bytes, bytes + n);
    require(members.back().data.size() <= members.back().header.size, "data past the size");
  }
  void member_progress(const MemberHeader&, bool written, unsigned percent) override {
    require(!members.empty() && written == members.back().written, "progress flag");
    require(percent <= 100 && percent >= last_percent, "progress out of order");
    last_percent = percent;
  }
  void finish_member(const MemberHeader& header, bool written, uint16_t value) override {
    require(!members.empty() && !members.back().finished, "finish without open");
    Member& m = members.back();
    require(written == m.written, "finish flag");
    if (written) require(m.data.size() == header.size, "finished before all data");
    m.finished = true;
    m.value = value;
    m.verified = kx7::member_verified(header, header.size, value);
  }
};

struct Outcome {
  std::vector<Member> members;
  bool incomplete = false;
};

Outcome run(const uint8_t* stream, size_t size, const uint8_t* sizes, size_t k) {
  Recorder recorder;
  kx7::MemberSink sink(recorder);
  size_t pos = 0;
  size_t i = 0;
  while (pos < size) {
    size_t chunk = 32768;
    if (k != 0) {
      // Mostly small chunks, now and then a large one.
      uint8_t s = sizes[i++ % k];
      chunk = (s & 0x80) ? (static_cast<size_t>(s & 0x7F) << 8) + 1 : (s & 0x7F) + 1;
    }
    chunk = std::min({chunk, size - pos, size_t{32768}});
    sink.consume_chunk(stream + pos, static_cast<uint16_t>(chunk));
    pos += chunk;
  }
  return {recorder.members, sink.member_incomplete()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t k = std::min<size_t>(data[0] % 64, size - 1);
  const uint8_t* sizes = data + 1;
  const uint8_t* stream = data + 1 + k;
  size_t stream_size = size - 1 - k;
  // The member sink ends nothing itself: every effect is the handler's.
  kx7::fuzz::Ending ending = kx7::fuzz::guarded([&] {
    Outcome whole = run(stream, stream_size, nullptr, 0);
    Outcome split = run(stream, stream_size, sizes, k);
    require(whole.incomplete == split.incomplete, "end state differs between splits");
    require(whole.members == split.members, "members differ between splits");
    if (!whole.members.empty() && !whole.incomplete) {
      require(whole.members.back().finished, "stream ended inside a member unnoticed");
    }
  });
  require(!ending.ended, "the member sink ended the program");
  return 0;
}
