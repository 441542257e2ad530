// The stream encoder behind the archive writer's coder seam.
#pragma once

#include <memory>

#include "encoder/encoder.h"
#include "platform/processors.h"
#include "writer/archive_writer.h"

namespace kx7 {

class EncoderCoder final : public StreamCoder {
 public:
  EncoderCoder(const EncoderOptions& options, CompressedSink& sink) : encoder_(options, sink) {}
  void write(const uint8_t* data, size_t n) override { encoder_.write(data, n); }
  void finish() override { encoder_.finish(); }

 private:
  Encoder encoder_;
};

// With no thread count given, the encoder may use every processor this
// process is allowed on.
inline CoderFactory encoder_coder(EncoderOptions options) {
  if (options.threads == 0) options.threads = usable_processors();
  return [options](CompressedSink& sink) { return std::make_unique<EncoderCoder>(options, sink); };
}

}  // namespace kx7
