#include "kelto/sdk/uuid.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

namespace kelto::sdk {

void fill_secure_random(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

namespace {

// Kernel randomness fetched a block at a time: a pass can make many findings,
// each with an id, and one system call per id would cost more than the rest
// of making it. A forked child drops what it inherited (the forking thread is
// the only one it has), so parent and child never hand out the same bytes.
struct RandomBlock {
  std::array<std::uint8_t, 512> bytes;
  std::size_t used = bytes.size();
};
thread_local RandomBlock random_block;

void take_random(std::uint8_t* out, std::size_t size) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    ::pthread_atfork(nullptr, nullptr, [] { random_block.used = random_block.bytes.size(); });
  });
  RandomBlock& block = random_block;
  if (block.bytes.size() - block.used < size) {
    fill_secure_random(block.bytes.data(), block.bytes.size());
    block.used = 0;
  }
  std::memcpy(out, block.bytes.data() + block.used, size);
  std::memset(block.bytes.data() + block.used, 0, size);  // handed out once
  block.used += size;
}

}  // namespace

Uuid Uuid::random() {
  Uuid id;
  take_random(id.bytes.data(), id.bytes.size());
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::string Uuid::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace kelto::sdk
