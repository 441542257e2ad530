/*
 * Reads the coder's output back while it is being written and turns the block starts found there
 * into the index section. The factory from coder() starts the finder's thread and returns a coder
 * whose bytes go to the archive's sink and then into a bounded queue, which the thread drains
 * through fill_bytes(). Finishing or destroying that coder closes the queue and joins the thread.
 * The starts are collected and read without a lock, so section() and the extender may run only
 * after that join.
 */
#include "writer/block_index_writer.h"

#include <condition_variable>
#include <csetjmp>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/fatal.h"
#include "container/block_index.h"
#include "container/extension_record.h"
#include "decoder/parallel_decode.h"

namespace kx7 {

// The coder's output, queued for the finder's thread, which decodes it as
// it comes and keeps the starts. The queue is bounded, so the finder's
// memory stays small whatever the stream's size.
struct BlockFinder final : ByteSource, BlockStartSink {
  // Checked before a chunk is added, not after, so the queue can pass this by one chunk: with one
  // byte less than 8 MiB queued, a 1 MiB chunk is still taken.
  static constexpr size_t kMaxQueued = 8u << 20;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<uint8_t>> queue;
  // Bytes put in but not yet copied out. It falls as bytes are copied, not when a chunk is popped,
  // so it equals the sizes of all chunks less front_taken.
  size_t queued = 0;
  size_t front_taken = 0;
  bool closed = false;   // no more bytes come
  bool stopped = false;  // the finder takes no more bytes
  bool failed = false;
  std::vector<BlockStart> starts;
  std::thread thread;
  std::jmp_buf ending;

  // Jumps back into run(), so an ending raised on this thread ends the finder alone. The jump is
  // valid only while run() is still active, which is why run() removes the handler before it
  // returns.
  static void leave(void* context, EndKind, int, const char*) {
    std::longjmp(static_cast<BlockFinder*>(context)->ending, 1);
  }

  void run() {
    set_thread_end_handler(leave, this);
    if (setjmp(ending) == 0) {
      find_block_starts(*this, kBlockIndexSpacing, *this);
    } else {
      failed = true;
    }
    set_thread_end_handler(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    // Frees a put() that waits for room, and makes later ones drop their bytes. Without it a
    // finder that ends early would leave the coder waiting on a full queue for good.
    stopped = true;
    queue.clear();
    changed.notify_all();
  }

  void put(const uint8_t* data, size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return stopped || queued < kMaxQueued; });
    if (stopped || n == 0) return;
    queue.emplace_back(data, data + n);
    queued += n;
    changed.notify_all();
  }

  void close() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      closed = true;
      changed.notify_all();
    }
    // Joined outside the lock, since run() needs the mutex to end. finish() and both destructors
    // may each come here; after the first join the thread is no longer joinable, so later calls
    // pass.
    if (thread.joinable()) thread.join();
  }

  // Waits until `n` bytes have come; a shorter count means the stream is closed and used up. With
  // n = 100 and chunks of 60 and 70, it copies 60 and pops that chunk, then copies 40 and leaves
  // front_taken at 40.
  uint16_t fill_bytes(uint8_t* destination, uint16_t n) override {
    std::unique_lock<std::mutex> lock(mutex);
    uint16_t copied = 0;
    while (copied < n) {
      changed.wait(lock, [this] { return closed || !queue.empty(); });
      if (queue.empty()) break;
      const std::vector<uint8_t>& front = queue.front();
      const size_t k = std::min<size_t>(n - copied, front.size() - front_taken);
      std::copy_n(front.data() + front_taken, k, destination + copied);
      copied = static_cast<uint16_t>(copied + k);
      front_taken += k;
      queued -= k;
      if (front_taken == front.size()) {
        queue.pop_front();
        front_taken = 0;
      }
    }
    // Once per call is enough to wake a waiting put(): a call takes at most 65,535 bytes, so it
    // cannot empty a full queue and then wait itself.
    changed.notify_all();
    return copied;
  }

  void add_block_start(const BlockStart& start) override { starts.push_back(start); }
};

namespace {

// The coder's output to the archive's sink and to the finder.
class TeeSink final : public CompressedSink {
 public:
  TeeSink(CompressedSink& sink, BlockFinder& finder) : sink_(sink), finder_(finder) {}
  void put_bytes(const uint8_t* data, size_t n) override {
    sink_.put_bytes(data, n);
    finder_.put(data, n);
  }

 private:
  CompressedSink& sink_;
  BlockFinder& finder_;
};

class IndexingCoder final : public StreamCoder {
 public:
  IndexingCoder(const CoderFactory& coder, CompressedSink& sink,
                std::shared_ptr<BlockFinder> finder)
      : finder_(std::move(finder)), tee_(sink, *finder_), coder_(coder(tee_)) {}
  // Covers a write that ends before finish(): the thread would otherwise wait for bytes forever.
  ~IndexingCoder() override { finder_->close(); }
  void write(const uint8_t* data, size_t n) override { coder_->write(data, n); }
  void finish() override {
    // The coder may still put out bytes here, so the queue is closed only afterwards.
    coder_->finish();
    finder_->close();
  }

 private:
  // The order of these three matters: each is built from the one before it, and they are destroyed
  // in reverse, so the coder goes before the tee it writes to.
  std::shared_ptr<BlockFinder> finder_;
  TeeSink tee_;
  std::unique_ptr<StreamCoder> coder_;
};

}  // namespace

BlockIndexRecorder::BlockIndexRecorder() : finder_(std::make_shared<BlockFinder>()) {}

BlockIndexRecorder::~BlockIndexRecorder() { finder_->close(); }

CoderFactory BlockIndexRecorder::coder(CoderFactory coder) {
  return [finder = finder_, coder = std::move(coder)](CompressedSink& sink) {
    // Good for one stream per recorder: assigning over a thread that has not been joined ends the
    // program, and `closed` is not reset.
    finder->thread = std::thread([finder] { finder->run(); });
    return std::make_unique<IndexingCoder>(coder, sink, finder);
  };
}

RecordExtender BlockIndexRecorder::extender(RecordExtender extender) {
  // Holds `this`, so the recorder must outlive the returned function.
  return [this, extender = std::move(extender)](const RecordContext& context) {
    std::vector<RecordSection> sections;
    if (extender) sections = extender(context);
    std::string bytes = section();
    if (!bytes.empty()) sections.push_back({kTagBlockIndex, std::move(bytes)});
    return sections;
  };
}

std::string BlockIndexRecorder::section() const {
  const BlockFinder& f = *finder_;
  if (f.failed || f.starts.empty()) return "";
  std::string bytes(kIndexCountSize + f.starts.size() * kIndexEntrySize, '\0');
  auto* out = reinterpret_cast<uint8_t*>(bytes.data());
  const auto count = static_cast<uint32_t>(f.starts.size());
  // Low byte first: a count of 258 begins 0x02, 0x01. The entries follow without gaps.
  for (unsigned i = 0; i < kIndexCountSize; ++i) out[i] = static_cast<uint8_t>(count >> (8 * i));
  for (size_t i = 0; i < f.starts.size(); ++i) {
    put_index_entry(f.starts[i], out + kIndexCountSize + i * kIndexEntrySize);
  }
  return bytes;
}

}  // namespace kx7
