/*
 * Runs a Decoder until it finishes or the end handler is called, and turns either outcome into a
 * DecodeRecord. Both record_decode overloads go through run, which installs jump_back as the
 * handler and returns to its setjmp when the decoder gives up. The runs handed over before that
 * point are kept in the record.
 */
#include "tests/support/recording_decode.h"

#include <csetjmp>

#include "common/fatal.h"

namespace kx7::testing {
namespace {

// The end handler cannot carry context; one decode at a time per process.
std::jmp_buf g_jump;
int g_code;
const char* g_message;

// Does not return to the decoder. Only the message pointer is stored; run copies the text into the
// record.
void jump_back(EndKind, int code, const char* message) {
  g_code = code;
  g_message = message;
  std::longjmp(g_jump, 1);
}

}  // namespace

std::vector<uint8_t> DecodeRecord::data() const {
  std::vector<uint8_t> all;
  for (const RecordedRun& run : runs) all.insert(all.end(), run.bytes.begin(), run.bytes.end());
  return all;
}

std::vector<size_t> DecodeRecord::sizes() const {
  std::vector<size_t> result;
  for (const RecordedRun& run : runs) result.push_back(run.bytes.size());
  return result;
}

namespace {

DecodeRecord run(ByteSource& source, EventLog* events, uint32_t limit, DecodeLoop loop) {
  DecodeRecord record;
  RecordingConsumer consumer(events);
  Decoder decoder{};
  consumer.reader = &decoder.bit_input;
  EndHandler previous = set_end_handler(jump_back);
  if (setjmp(g_jump) == 0) {
    start_decoder(decoder, source, consumer, limit, loop);
    run_decoder(decoder);
  } else {
    record.ended = true;
    record.end_code = g_code;
    record.end_message = g_message;
  }
  // Put back on both paths, because a later longjmp to g_jump would enter a frame that has already
  // returned.
  set_end_handler(previous);
  // A jump skips the decoder's own way out, so a window still held is released here.
  if (decoder.window_block != nullptr) finish_decoder(decoder);
  record.runs = consumer.runs;
  return record;
}

}  // namespace

DecodeRecord record_decode(const std::vector<uint8_t>& stream, uint32_t limit, DecodeLoop loop) {
  EventLog events;
  MemorySource source(stream, &events);
  DecodeRecord record = run(source, &events, limit, loop);
  record.events = events;
  record.bytes_read = source.position();
  return record;
}

DecodeRecord record_decode(ByteSource& source, EventLog& log, uint32_t limit, DecodeLoop loop) {
  DecodeRecord record = run(source, &log, limit, loop);
  record.events = log;
  return record;
}

}  // namespace kx7::testing
