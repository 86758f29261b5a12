// libFuzzer target for the dashboard server's HTTP/2 path.
//
// Each input is the byte stream one HTTP/2 client sends on one connection
// after the connection preface: frames. The target writes the preface itself,
// so the search is spent on frames rather than on the preface; an input that
// does not begin with a SETTINGS frame gets an empty one in front (the client
// preface needs one), and one that does begins as it likes. It goes over
// loopback TCP through the real accept loop, protocol detector, HTTP/2
// transport (nghttp2 fed from our socket), router, readers, handlers and JSON
// writer, as `serve()` wires them, one thread driving everything.
//
// Beyond what the sanitizers catch, the answer is checked against what this
// server writes: HTTP/2 frames and nothing else, within the default frame
// size, each of a type and shape this server sends (its SETTINGS first; no
// PRIORITY, PUSH_PROMISE or padding; PING only as an acknowledgement), every
// header block continued without interruption and decodable with HPACK, one
// response header block per stream and no DATA outside a response. Every
// response is one the core made: a valid :status below 500 (the JSON writer's
// 500 needs text that is not UTF-8, which the readers and the path decoder
// never let through), the cross-origin fields, lower-case names and no
// HTTP/1.1 connection fields; a body that ends has the declared length. A
// connection that is not finished within kHangLimit is a hang.

#include <nghttp2/nghttp2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loopback.hpp"

namespace {

namespace fuzz = kelto::fuzz;
using fuzz::tcp;

constexpr std::string_view kName = "http2_fuzz";
// Larger inputs only slow the search down; the body limit has its own tests.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::string_view kEmptySettings{"\0\0\0\x04\0\0\0\0\0", 9};

// Frame types and flags (RFC 9113, section 6).
enum FrameType : std::uint8_t {
  kData = 0x0,
  kHeaders = 0x1,
  kPriority = 0x2,
  kRstStream = 0x3,
  kSettings = 0x4,
  kPushPromise = 0x5,
  kPing = 0x6,
  kGoaway = 0x7,
  kWindowUpdate = 0x8,
  kContinuation = 0x9,
};
constexpr std::uint8_t kEndStream = 0x1;
constexpr std::uint8_t kAck = 0x1;
constexpr std::uint8_t kEndHeaders = 0x4;
constexpr std::uint8_t kPadded = 0x8;
constexpr std::uint8_t kPriorityFlag = 0x20;
// Nothing this server sends is larger; a client may only raise the limit.
constexpr std::size_t kDefaultMaxFrameBytes = 16384;
constexpr std::size_t kFrameHeaderBytes = 9;

[[noreturn]] void fail(std::string_view what, std::string_view answer) {
  fuzz::fail(kName, what, answer);
}

fuzz::LoopbackServer& server() {
  static fuzz::LoopbackServer instance(kName);
  return instance;
}

std::uint32_t read_u32(std::string_view bytes) noexcept {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[3]));
}

bool connection_specific(std::string_view name) {
  return name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
         name == "transfer-encoding" || name == "upgrade";
}

bool has_upper_case(std::string_view text) {
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Walks the server's answer frame by frame.
class AnswerChecker {
 public:
  // `trace`: lists every frame and response on stderr.
  AnswerChecker(std::string_view answer, bool trace) : answer_(answer), trace_(trace) {
    if (nghttp2_hd_inflate_new(&inflater_) != 0) fail("cannot create an HPACK decoder", {});
  }
  ~AnswerChecker() { nghttp2_hd_inflate_del(inflater_); }
  AnswerChecker(const AnswerChecker&) = delete;
  AnswerChecker& operator=(const AnswerChecker&) = delete;

  // `clean`: the connection ended without a reset, so nothing was lost.
  void check(bool clean) {
    std::size_t offset = 0;
    while (offset < answer_.size()) {
      const auto rest = answer_.substr(offset);
      if (rest.size() < kFrameHeaderBytes) {
        if (clean) fail("a frame header cut short", answer_);
        return;
      }
      const std::size_t length = static_cast<std::size_t>(read_u32(rest) >> 8);
      const auto type = static_cast<std::uint8_t>(rest[3]);
      const auto flags = static_cast<std::uint8_t>(rest[4]);
      const std::uint32_t raw_id = read_u32(rest.substr(5));
      if ((raw_id & 0x80000000U) != 0) fail("a frame with the reserved bit set", answer_);
      const auto id = static_cast<std::int32_t>(raw_id);
      if (length > kDefaultMaxFrameBytes) fail("a frame larger than 16384 bytes", answer_);
      if (rest.size() < kFrameHeaderBytes + length) {
        if (clean) fail("a frame cut short", answer_);
        return;
      }
      frame(type, flags, id, rest.substr(kFrameHeaderBytes, length));
      offset += kFrameHeaderBytes + length;
    }
    if (continuing_ && clean) fail("a header block cut short", answer_);
  }

 private:
  struct StreamState {
    bool answered = false;  // its response header block has come
    bool ended = false;     // END_STREAM or RST_STREAM sent
    std::optional<std::uint64_t> content_length;
    std::uint64_t data_bytes = 0;
  };

  void frame(std::uint8_t type, std::uint8_t flags, std::int32_t id, std::string_view payload) {
    if (trace_) {
      std::fprintf(stderr, "==http2_fuzz== frame type %u flags 0x%02x stream %d length %zu\n", type,
                   flags, id, payload.size());
    }
    if (first_) {
      first_ = false;
      if (type != kSettings || (flags & kAck) != 0 || id != 0) {
        fail("the server's first frame is not its SETTINGS", answer_);
      }
    }
    if (continuing_ && (type != kContinuation || id != *continuing_)) {
      fail("a header block interrupted by another frame", answer_);
    }
    switch (type) {
      case kSettings:
        if (id != 0) fail("SETTINGS on a stream", answer_);
        if ((flags & kAck) != 0 ? !payload.empty() : payload.size() % 6 != 0) {
          fail("SETTINGS of a wrong length", answer_);
        }
        break;
      case kPing:
        if (id != 0 || payload.size() != 8) fail("a malformed PING", answer_);
        if ((flags & kAck) == 0) fail("a PING the server started", answer_);
        break;
      case kGoaway:
        if (id != 0 || payload.size() < 8) fail("a malformed GOAWAY", answer_);
        break;
      case kWindowUpdate:
        if (payload.size() != 4) fail("a malformed WINDOW_UPDATE", answer_);
        if ((read_u32(payload) & 0x7fffffffU) == 0) fail("a WINDOW_UPDATE of 0", answer_);
        break;
      case kRstStream:
        if (id == 0 || payload.size() != 4) fail("a malformed RST_STREAM", answer_);
        streams_[id].ended = true;
        break;
      case kHeaders: headers(flags, id, payload); break;
      case kContinuation:
        if (!continuing_) fail("a CONTINUATION outside a header block", answer_);
        block_.append(payload);
        if ((flags & kEndHeaders) != 0) end_block();
        break;
      case kData: data(flags, id, payload); break;
      default: fail("a frame of a type this server never sends", answer_);
    }
  }

  StreamState& request_stream(std::int32_t id, std::string_view what) {
    if (id <= 0 || id % 2 == 0) fail(std::string(what) + " on a stream no client opened", answer_);
    return streams_[id];
  }

  void headers(std::uint8_t flags, std::int32_t id, std::string_view payload) {
    if ((flags & (kPadded | kPriorityFlag)) != 0) fail("HEADERS with padding or priority", answer_);
    auto& stream = request_stream(id, "HEADERS");
    if (stream.answered) fail("a second header block on one stream", answer_);
    if (stream.ended) fail("HEADERS on a stream that ended", answer_);
    stream.answered = true;
    if ((flags & kEndStream) != 0) stream.ended = true;
    block_.assign(payload);
    continuing_ = id;
    if ((flags & kEndHeaders) != 0) end_block();
  }

  void data(std::uint8_t flags, std::int32_t id, std::string_view payload) {
    if ((flags & kPadded) != 0) fail("DATA with padding", answer_);
    auto& stream = request_stream(id, "DATA");
    if (!stream.answered) fail("DATA before the response header block", answer_);
    if (stream.ended) fail("DATA on a stream that ended", answer_);
    stream.data_bytes += payload.size();
    if ((flags & kEndStream) == 0) return;
    stream.ended = true;
    if (stream.content_length && *stream.content_length != stream.data_bytes) {
      fail("a body whose length differs from its content-length", answer_);
    }
  }

  // The header block of stream `*continuing_` is complete: decodes it and
  // checks the response it describes.
  void end_block() {
    const auto id = *continuing_;
    continuing_.reset();
    std::vector<std::pair<std::string, std::string>> fields;
    const auto* in = reinterpret_cast<const std::uint8_t*>(block_.data());
    std::size_t left = block_.size();
    for (;;) {
      nghttp2_nv field{};
      int inflate_flags = 0;
      const auto used = nghttp2_hd_inflate_hd2(inflater_, &field, &inflate_flags, in, left, 1);
      if (used < 0) fail("a header block that does not decode", answer_);
      in += used;
      left -= static_cast<std::size_t>(used);
      if ((inflate_flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
        fields.emplace_back(
            std::string(reinterpret_cast<const char*>(field.name), field.namelen),
            std::string(reinterpret_cast<const char*>(field.value), field.valuelen));
      }
      if ((inflate_flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
        nghttp2_hd_inflate_end_headers(inflater_);
        break;
      }
      if ((inflate_flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) {
        fail("a header block that ends inside a field", answer_);
      }
    }
    check_response(streams_[id], fields);
  }

  void check_response(StreamState& stream,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
    if (trace_) {
      for (const auto& [name, value] : fields) {
        std::fprintf(stderr, "==http2_fuzz==   %s: %s\n", name.c_str(), value.c_str());
      }
    }
    if (fields.empty() || fields.front().first != ":status") {
      fail("a response that does not begin with :status", answer_);
    }
    const auto status = decimal(fields.front().second);
    if (fields.front().second.size() != 3 || !status) fail("a malformed :status", answer_);
    if (*status < 200) fail("an interim response", answer_);
    if (*status >= 500) fail("a " + fields.front().second + " answer", answer_);
    bool cross_origin = false;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      const auto& [name, value] = fields[i];
      if (name.empty() || name.front() == ':') fail("a second pseudo-header field", answer_);
      if (has_upper_case(name)) fail("a field name with upper case: " + name, answer_);
      if (connection_specific(name)) fail("an HTTP/1.1 connection field: " + name, answer_);
      if (name == "access-control-allow-origin") cross_origin = true;
      if (name == "content-length") {
        if (stream.content_length) fail("two content-length fields", answer_);
        stream.content_length = decimal(value);
        if (!stream.content_length) fail("a malformed content-length", answer_);
      }
    }
    if (!cross_origin) fail("a response without the cross-origin fields", answer_);
  }

  std::string_view answer_;
  bool trace_;
  nghttp2_hd_inflater* inflater_ = nullptr;
  bool first_ = true;
  std::optional<std::int32_t> continuing_;  // the stream whose header block is open
  std::string block_;
  std::map<std::int32_t, StreamState> streams_;
};

// The whole client stream: the preface, the SETTINGS the input may leave out,
// the input.
std::string client_bytes(std::string_view input) {
  std::string bytes(kPreface);
  const bool starts_with_settings = input.size() >= kFrameHeaderBytes && input[3] == kSettings;
  if (!starts_with_settings) bytes += kEmptySettings;
  bytes += input;
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  auto& loopback = server();
  const auto deadline = std::chrono::steady_clock::now() + fuzz::kHangLimit;
  const auto sent = client_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  tcp::socket client(loopback.context());
  fuzz::connect(loopback, client, kName, deadline);
  const auto result = fuzz::send_and_read(loopback, client, sent, {}, deadline);
  // KELTO_FUZZ_ECHO=1 shows every answer: its frames and responses.
  static const bool echo = std::getenv("KELTO_FUZZ_ECHO") != nullptr;
  if (echo) {
    std::fprintf(stderr, "==http2_fuzz== answer: %zu bytes (%s)\n", result.answer.size(),
                 result.end.message().c_str());
  }
  AnswerChecker(result.answer, echo).check(result.clean());
  fuzz::current_app() = std::make_shared<fuzz::App>();
  return 0;
}
