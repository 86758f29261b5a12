/*
 * Turns nanosecond UTC timestamps into RFC 3339 text and back. Writing splits a timestamp into
 * date and time of day and picks a fraction of 3, 6 or 9 digits that loses nothing. Reading checks
 * the fixed layout, the number ranges, the fraction and the offset in turn, and gives nullopt at
 * the first fault.
 */
#include "kelto/sdk/timestamp.hpp"

#include <algorithm>
#include <array>

namespace kelto::sdk {
namespace {

void append_digits(std::string& out, long long value, int width) {
  // Filled from the right and padded with zeros. The value must not be negative, width may not
  // exceed 20, and digits beyond width are dropped.
  std::array<char, 20> buffer{};
  for (int i = width - 1; i >= 0; --i) {
    buffer[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer.data(), static_cast<std::size_t>(width));
}

// The digits of text[pos, pos + width), or -1 when one of them is not a digit.
long long read_digits(std::string_view text, std::size_t pos, std::size_t width) {
  // Bounds are not checked here; the caller must make sure that pos + width lies within the text.
  long long value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

Timestamp now() noexcept {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

void append_rfc3339(std::string& out, Timestamp at, UtcSuffix suffix) {
  using namespace std::chrono;
  // floor rounds towards the past, so times before 1970 still get a time of day that is not
  // negative.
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
  // 7 ms gives .007, 123456 microseconds give .123456, 1 ns gives .000000001, and a whole second
  // has no fraction.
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

std::optional<Timestamp> parse_rfc3339(std::string_view text) noexcept {
  using namespace std::chrono;
  // "YYYY-MM-DDTHH:MM:SS" with its separators at fixed places.
  constexpr std::string_view kShape = "0000-00-00T00:00:00";
  if (text.size() < kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    // A '0' in the shape accepts any character here; read_digits rejects those that are not
    // digits.
    if (kShape[i] != '0' && text[i] != kShape[i]) return std::nullopt;
  }
  const long long y = read_digits(text, 0, 4);
  const long long mo = read_digits(text, 5, 2);
  const long long d = read_digits(text, 8, 2);
  const long long h = read_digits(text, 11, 2);
  const long long mi = read_digits(text, 14, 2);
  const long long s = read_digits(text, 17, 2);
  // Month and day have no upper check here because date.ok() judges them with the year, refusing
  // February 30. The negative ones must be caught before the casts to unsigned. Second 60 is
  // refused.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
    return std::nullopt;
  }
  const year_month_day date{year{static_cast<int>(y)}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;

  std::string_view rest = text.substr(kShape.size());
  long long nanos = 0;
  if (!rest.empty() && rest.front() == '.') {
    // Counts the digits after the dot; min covers text that ends in digits. In ".007Z" the first
    // other character is at 4, so width is 3.
    const std::size_t width = std::min(rest.find_first_not_of("0123456789", 1), rest.size()) - 1;
    if (width != 3 && width != 6 && width != 9) return std::nullopt;
    nanos = read_digits(rest, 1, width);
    // Scales to nanoseconds: 007 with width 3 is multiplied by ten six times, giving 7000000.
    for (std::size_t i = width; i < 9; ++i) nanos *= 10;
    rest.remove_prefix(1 + width);
  }
  if (rest != "Z" && rest != "+00:00") return std::nullopt;

  // Whole seconds first: every four-digit year fits in them, not in nanoseconds.
  const sys_seconds whole = sys_days{date} + hours{h} + minutes{mi} + seconds{s};
  constexpr seconds kLimit = duration_cast<seconds>(Timestamp::duration::max());
  // Equality is refused too, so adding the fraction below cannot overflow.
  if (abs(whole.time_since_epoch()) >= kLimit) return std::nullopt;
  return Timestamp{whole} + nanoseconds{nanos};
}

std::string format_rfc3339(Timestamp at, UtcSuffix suffix) {
  std::string out;
  // The longest form takes 35 characters: 19 up to the seconds, 10 for the fraction and 6 for the
  // offset.
  out.reserve(36);
  append_rfc3339(out, at, suffix);
  return out;
}

}  // namespace kelto::sdk
