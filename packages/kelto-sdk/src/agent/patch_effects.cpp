// The files a patch text changes: the apply_patch envelope and unified diffs.

#include "shell_effects.hpp"

namespace kelto::sdk::effects {
namespace {

// The envelope's headers, each followed by a path.
constexpr std::string_view kEnvelopeHeaders[] = {
    "*** Update File: ", "*** Add File: ", "*** Delete File: ", "*** Move to: "};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Calls `visit` on each line of `text`.
template <typename Visit>
void each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    visit(text.substr(start, end - start));
    start = end + 1;
  }
}

// A diff header's path: without its timestamp and git's a/ or b/ prefix.
std::string_view diff_path(std::string_view rest) {
  rest = trim(rest.substr(0, rest.find('\t')));
  if (rest.starts_with("a/") || rest.starts_with("b/")) rest.remove_prefix(2);
  return rest;
}

}  // namespace

void patch_edits(std::string_view patch, Sink& sink) {
  bool named = false;
  each_line(patch, [&](std::string_view line) {
    if (!line.starts_with("*** ")) return;
    for (std::string_view header : kEnvelopeHeaders) {
      if (!line.starts_with(header)) continue;
      const std::string_view path = trim(line.substr(header.size()));
      if (!path.empty()) {
        sink.edit(path);
        named = true;
      }
    }
  });
  if (!named) sink.edit(std::string_view());
}

void diff_edits(std::string_view diff, Sink& sink) {
  bool named = false;
  std::string_view before;  // the path of the last "--- " line
  each_line(diff, [&](std::string_view line) {
    if (line.starts_with("--- ")) {
      before = diff_path(line.substr(4));
    } else if (line.starts_with("+++ ")) {
      std::string_view path = diff_path(line.substr(4));
      if (path == "/dev/null") path = before;  // a deletion: the file is the one before
      if (path.empty() || path == "/dev/null") return;
      sink.edit(path);
      named = true;
    }
  });
  if (!named) sink.edit(std::string_view());
}

}  // namespace kelto::sdk::effects
