#include "otlp/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kelto::server::otlp {
namespace {

// zlib's stream, ended on every path.
class Inflater {
 public:
  explicit Inflater(Coding coding) {
    // Only the coding's own wrapping: a gzip header, or a zlib one.
    ok_ = inflateInit2(&stream_, coding == Coding::gzip ? 16 + MAX_WBITS : MAX_WBITS) == Z_OK;
  }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool ok() const noexcept { return ok_; }
  z_stream& stream() noexcept { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

constexpr std::size_t kStep = 64 * 1024;

}  // namespace

std::variant<std::string, InflateError> inflate_body(std::string_view body, Coding coding,
                                                     std::size_t limit) {
  if (body.empty()) return InflateError::corrupt;
  Inflater inflater(coding);
  if (!inflater.ok()) return InflateError::corrupt;
  z_stream& stream = inflater.stream();
  std::string out;
  std::size_t at = 0;  // bytes of `body` given to zlib so far
  for (;;) {
    if (stream.avail_in == 0 && at < body.size()) {
      const std::size_t chunk = std::min<std::size_t>(body.size() - at,
                                                      std::numeric_limits<uInt>::max());
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + at));
      stream.avail_in = static_cast<uInt>(chunk);
      at += chunk;
    }
    if (out.size() >= limit + 1) return InflateError::too_large;
    // Room for at most one byte past the limit: enough to know it was passed.
    const std::size_t room = std::min(kStep, limit + 1 - out.size());
    const std::size_t had = out.size();
    out.resize(had + room);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + had);
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    out.resize(had + room - stream.avail_out);
    if (out.size() > limit) return InflateError::too_large;
    if (status == Z_STREAM_END) {
      // Another member may follow (gzip allows several, one after another).
      if (stream.avail_in == 0 && at == body.size()) return out;
      if (inflateReset(&stream) != Z_OK) return InflateError::corrupt;
      continue;
    }
    if (status == Z_BUF_ERROR) {
      // No progress: the input ran out before the member's end.
      if (stream.avail_in == 0 && at == body.size()) return InflateError::corrupt;
      continue;
    }
    if (status != Z_OK) return InflateError::corrupt;
  }
}

}  // namespace kelto::server::otlp
