#include "kelto/sdk/timestamp.hpp"

#include <array>

namespace kelto::sdk {
namespace {

void append_digits(std::string& out, long long value, int width) {
  std::array<char, 20> buffer{};
  for (int i = width - 1; i >= 0; --i) {
    buffer[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer.data(), static_cast<std::size_t>(width));
}

}  // namespace

Timestamp now() noexcept {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void append_rfc3339(std::string& out, Timestamp at, UtcSuffix suffix) {
  using namespace std::chrono;
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{floor<nanoseconds>(at - day)};

  append_digits(out, static_cast<int>(date.year()), 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  append_digits(out, time.hours().count(), 2);
  out.push_back(':');
  append_digits(out, time.minutes().count(), 2);
  out.push_back(':');
  append_digits(out, time.seconds().count(), 2);

  const long long nanos = time.subseconds().count();
  if (nanos != 0) {
    out.push_back('.');
    if (nanos % 1'000'000 == 0) {
      append_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_digits(out, nanos / 1'000, 6);
    } else {
      append_digits(out, nanos, 9);
    }
  }
  if (suffix == UtcSuffix::z) {
    out.push_back('Z');
  } else {
    out.append("+00:00");
  }
}

std::string format_rfc3339(Timestamp at, UtcSuffix suffix) {
  std::string out;
  out.reserve(36);
  append_rfc3339(out, at, suffix);
  return out;
}

}  // namespace kelto::sdk
