// libFuzzer target for the dashboard server's WebSocket endpoint.
//
// Each input is the byte stream a client sends after its upgrade has been
// accepted: frames, which a client must mask, but the input is written as it
// is, so unmasked, reserved-bit, oversized and truncated frames come too. The
// target opens the connection with a valid upgrade request for /ws and reads
// the 101 itself; the request goes over loopback TCP through the real accept
// loop, protocol detector and HTTP/1.1 session, whose upgrade hand-off passes
// the connection to the WebSocket handler with a real session store. The
// store holds one session, "s-1", so a subscription can succeed; it is
// replaced after every input.
//
// Beyond what the sanitizers catch, the answer after the 101 is checked
// against what this server writes: unmasked frames without reserved bits,
// lengths in their shortest form, control frames unfragmented and short, a
// close frame with a code allowed on the wire and a UTF-8 reason, nothing
// after it, data frames continued only within a message, and every message a
// text holding a JSON object (the handler's notices). A connection that is not finished
// within kHangLimit is a hang.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/read_until.hpp>
#include <nlohmann/json.hpp>

#include "loopback.hpp"

namespace {

namespace asio = boost::asio;
namespace fuzz = kelto::fuzz;
using fuzz::tcp;
using fuzz::valid_utf8;

constexpr std::string_view kName = "websocket_fuzz";
// Past the handler's 64 KiB message limit, with room for frame headers.
constexpr std::size_t kMaxInputBytes = 80 * 1024;

constexpr std::string_view kUpgradeRequest =
    "GET /ws HTTP/1.1\r\n"
    "Host: 127.0.0.1\r\n"
    "Upgrade: websocket\r\n"
    "Connection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "\r\n";
// The accept value for the key above (RFC 6455, section 1.3).
constexpr std::string_view kAcceptField = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

[[noreturn]] void fail(std::string_view what, std::string_view answer) {
  fuzz::fail(kName, what, answer);
}

fuzz::LoopbackServer& server() {
  static fuzz::LoopbackServer instance(kName);
  return instance;
}

// A fresh state with the one session subscriptions can find.
void reset_store() {
  fuzz::current_app() = std::make_shared<fuzz::App>();
  fuzz::current_app()->sessions.insert(
      kelto::server::session::make_record("s-1", "task", "solo", "solo"));
}

// A close code that may appear in a close frame. The server answers a close
// with the client's code, and Beast takes codes past 4999 (which RFC 6455
// leaves undefined) as valid, so those may come back too; never the ones
// below 1000, those reserved for the protocol's future, and those that stand
// for "no close frame" (RFC 6455, 7.4).
bool sendable_close_code(unsigned code) {
  if (code < 1000 || (code >= 1016 && code <= 2999)) return false;
  return code != 1004 && code != 1005 && code != 1006 && code != 1015;
}

// Checks the frames after the 101. `clean`: the connection ended without a
// reset, so nothing the server wrote was lost.
void check_frames(std::string_view frames, bool clean) {
  std::size_t offset = 0;
  bool closed = false;
  bool in_message = false;  // a data message has begun and not finished
  bool text_message = false;
  std::string message;
  while (offset < frames.size()) {
    if (closed) fail("bytes after the close frame", frames);
    const auto rest = frames.substr(offset);
    if (rest.size() < 2) {
      if (clean) fail("a frame header cut short", frames);
      return;
    }
    const auto first = static_cast<unsigned char>(rest[0]);
    const auto second = static_cast<unsigned char>(rest[1]);
    const bool fin = (first & 0x80) != 0;
    const unsigned opcode = first & 0x0FU;
    if ((first & 0x70) != 0) fail("a frame with reserved bits set", frames);
    if ((second & 0x80) != 0) fail("a masked server frame", frames);
    std::size_t header = 2;
    std::uint64_t length = second & 0x7FU;
    if (length >= 126) {
      const std::size_t bytes = length == 126 ? 2 : 8;
      if (rest.size() < 2 + bytes) {
        if (clean) fail("a frame length cut short", frames);
        return;
      }
      length = 0;
      for (std::size_t k = 0; k < bytes; ++k) {
        length = length << 8 | static_cast<unsigned char>(rest[2 + k]);
      }
      header += bytes;
      const std::uint64_t smallest = bytes == 2 ? 126 : 65536;
      if (length < smallest) fail("a frame length not in its shortest form", frames);
      if ((length >> 63) != 0) fail("a frame length with the top bit set", frames);
    }
    if (rest.size() - header < length) {
      if (clean) fail("a frame payload cut short", frames);
      return;
    }
    const auto payload = rest.substr(header, static_cast<std::size_t>(length));
    offset += header + static_cast<std::size_t>(length);

    if (opcode >= 8) {
      if (!fin) fail("a fragmented control frame", frames);
      if (length > 125) fail("a control frame over 125 bytes", frames);
      if (opcode == 0x8) {
        closed = true;
        if (payload.size() == 1) fail("a close frame with a one-byte payload", frames);
        if (payload.size() >= 2) {
          const unsigned code =
              static_cast<unsigned char>(payload[0]) << 8U | static_cast<unsigned char>(payload[1]);
          if (!sendable_close_code(code)) {
            fail("a close frame with code " + std::to_string(code), frames);
          }
          if (!valid_utf8(payload.substr(2))) fail("a close reason that is not UTF-8", frames);
        }
      } else if (opcode != 0x9 && opcode != 0xA) {
        fail("a frame with a reserved control opcode", frames);
      }
      continue;
    }
    if (opcode == 0x0) {
      if (!in_message) fail("a continuation frame outside a message", frames);
    } else if (opcode == 0x1 || opcode == 0x2) {
      if (in_message) fail("a new message inside a fragmented one", frames);
      in_message = true;
      text_message = opcode == 0x1;
      message.clear();
    } else {
      fail("a frame with a reserved data opcode", frames);
    }
    message.append(payload);
    if (!fin) continue;
    in_message = false;
    if (!text_message) fail("a binary message (the handler sends only text)", frames);
    if (!valid_utf8(message)) fail("a text message that is not UTF-8", frames);
    const auto value = nlohmann::json::parse(message, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
      fail("a text message that is not a JSON object: " + message, frames);
    }
  }
  if (in_message && clean) fail("a fragmented message without its last frame", frames);
}

// Opens the connection with the upgrade and reads the 101. Returns the bytes
// read past its header block.
std::string upgrade(fuzz::LoopbackServer& loopback, tcp::socket& client,
                    std::chrono::steady_clock::time_point deadline) {
  fuzz::connect(loopback, client, kName, deadline);
  std::string answer;
  bool written = false;
  bool read = false;
  std::size_t header_bytes = 0;
  asio::async_write(client, asio::buffer(kUpgradeRequest),
                    [&](const boost::system::error_code& error, std::size_t /*count*/) {
                      if (error) fail("cannot send the upgrade request: " + error.message(), {});
                      written = true;
                    });
  asio::async_read_until(client, asio::dynamic_buffer(answer), "\r\n\r\n",
                         [&](const boost::system::error_code& error, std::size_t count) {
                           if (error) fail("no answer to the upgrade: " + error.message(), answer);
                           header_bytes = count;
                           read = true;
                         });
  loopback.run_until([&] { return written && read; }, deadline, answer);
  const auto head = std::string_view(answer).substr(0, header_bytes);
  if (head.substr(0, 13) != "HTTP/1.1 101 ") fail("the upgrade was not accepted", answer);
  if (head.find(kAcceptField) == std::string_view::npos) {
    fail("the upgrade answer lacks the accept value for the key", answer);
  }
  return answer.substr(header_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInputBytes) return 0;
  static const bool once = (reset_store(), true);
  static_cast<void>(once);
  auto& loopback = server();
  const auto deadline = std::chrono::steady_clock::now() + fuzz::kHangLimit;
  tcp::socket client(loopback.context());
  auto after_upgrade = upgrade(loopback, client, deadline);
  const auto result = fuzz::send_and_read(
      loopback, client, std::string_view(reinterpret_cast<const char*>(data), size),
      std::move(after_upgrade), deadline);
  // KELTO_FUZZ_ECHO=1 shows every answer, for reading what an input does.
  static const bool echo = std::getenv("KELTO_FUZZ_ECHO") != nullptr;
  if (echo) {
    std::fprintf(stderr, "==websocket_fuzz== answer (%s): ", result.end.message().c_str());
    fuzz::print_escaped(result.answer);
  }
  check_frames(result.answer, result.clean());
  reset_store();
  return 0;
}
