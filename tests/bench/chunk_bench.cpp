// Chunk encoding and decoding of 64 KiB video messages over the in-memory transport, at the
// chunk size the client sends with (60000), at the default one (128) and at nginx's (4096).
// Figures come from a release build without sanitizers:
//   cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQX_SANITIZE=OFF -DQX_TESTS=OFF
//   cmake --build build/bench --target chunk_bench && build/bench/bin/chunk_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "flowrelay/media/message.h"
#include "flowrelay/rtmp/chunk_protocol.h"
#include "peers/memory_transport.h"

namespace {

constexpr int kMessageSize = 64 * 1024;
constexpr int kMessagesPerCycle = 16;

FrPacket* ChunkSize(int size) {
  FrSetChunkSizePacket* pkt = new FrSetChunkSizePacket();
  pkt->chunk_size = size;
  return pkt;
}

// A video message lent the caller's buffer, as the client library sends media.
struct LentVideo {
  explicit LentVideo(std::vector<char>& payload) {
    FrMessageHeader header;
    header.set_as_video(static_cast<int>(payload.size()), 40, 1);
    msg.wrap_payload_inplace(&header, payload.data(), static_cast<int>(payload.size()));
  }
  ~LentVideo() {
    msg.inline_payload.payload = nullptr;
    msg.inline_payload.size = 0;
  }
  FrSharedPtrMessage msg;
};

void BM_ChunkEncode(benchmark::State& state) {
  const int chunk_size = static_cast<int>(state.range(0));
  std::vector<char> payload(kMessageSize, 'v');
  MemoryTransport io;
  FrProtocol protocol(&io);
  if (protocol.send_packet_then_free(ChunkSize(chunk_size), 0) != 0) state.SkipWithError("set chunk size");
  LentVideo video(payload);
  io.Writes().clear();

  int64_t writes = 0;
  for (auto _ : state) {
    if (protocol.send_message_keep(&video.msg) != 0) state.SkipWithError("send");
    benchmark::DoNotOptimize(io.Sent().data());
    writes += static_cast<int64_t>(io.Writes().size());
    io.Sent().clear();
    io.Writes().clear();
    io.WritevEntries().clear();
  }
  state.SetBytesProcessed(state.iterations() * kMessageSize);
  // Transport writes per message: each is one system call on a socket.
  state.counters["writes"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
}

void BM_ChunkDecode(benchmark::State& state) {
  const int chunk_size = static_cast<int>(state.range(0));
  std::vector<char> payload(kMessageSize, 'v');

  // One cycle of the peer's bytes: its chunk size, then the messages; replayed without end.
  MemoryTransport peer;
  FrProtocol sender(&peer);
  LentVideo video(payload);
  if (sender.send_packet_then_free(ChunkSize(chunk_size), 0) != 0) state.SkipWithError("set chunk size");
  for (int i = 0; i < kMessagesPerCycle; i++) {
    if (sender.send_message_keep(&video.msg) != 0) state.SkipWithError("send");
  }

  MemoryTransport io;
  io.Feed(peer.Sent());
  io.Repeat(true);
  FrProtocol protocol(&io);
  int64_t bytes = 0;
  for (auto _ : state) {
    FrCommonMessage* msg = nullptr;
    if (protocol.recv_message(&msg) != 0) state.SkipWithError("recv");
    if (msg->header.is_type_video()) bytes += msg->size;
    benchmark::DoNotOptimize(msg->payload);
    delete msg;
  }
  state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_ChunkEncode)->Arg(60000)->Arg(4096)->Arg(128);
BENCHMARK(BM_ChunkDecode)->Arg(60000)->Arg(4096)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
