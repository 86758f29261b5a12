/*
 * Splits a shell line into simple commands with their words, redirects and here-doc bodies,
 * without running or expanding anything. One cursor moves over the line, and word text gathers in
 * a shared buffer that is addressed by offset, because the buffer can move as it grows. Each
 * substitution level collects its words apart, so an inner command is finished and listed before
 * the one around it. Only at the end are offsets turned into views. These point into the splitter
 * and the caller's line, so they hold until the next split and while that line lives.
 */
#include "shell_commands.hpp"

#include <array>
#include <cstring>

namespace kelto::sdk::shell {
namespace {

// Substitutions nest no deeper than this; deeper ones are skipped unread.
constexpr std::size_t kMaxDepth = 16;
// Marks a redirect with no number in front. scan_redirect turns it into 1 for output and 0 for
// input, while -1 stands for both output streams.
constexpr int kDefaultFd = -2;
// The value of a here-doc's owner until finish_command gives its command an index.
constexpr std::uint32_t kNoOwner = UINT32_MAX;

// Bytes that may run on inside an unquoted word without a second look.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0; c < 256; ++c) plain[c] = true;
  for (unsigned char c : std::string_view(" \t\r\n;&|()<>`#\\'\"$*?[{}")) plain[c] = false;
  return plain;
}();

bool plain(char c) {
  // Without the cast a byte above 0x7F could become a negative index where char is signed.
  return kPlainBytes[static_cast<unsigned char>(c)];
}

bool name_start(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool name_char(char c) {
  return name_start(c) || (c >= '0' && c <= '9');
}

// An escaped quote or backslash stands for itself through the default case.
char ansi_escape(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case '0': return '\0';
    default: return c;
  }
}

}  // namespace

std::span<const SimpleCommand> CommandSplitter::split(std::string_view line) {
  line_ = line;
  pos_ = 0;
  text_.clear();
  words_.clear();
  redirects_.clear();
  commands_.clear();
  pending_docs_.clear();
  // Each position into the other lists starts again with them, since offsets kept from an earlier
  // line would point at the wrong text.
  first_unread_doc_ = 0;
  // Every level is left empty by the split before; the vectors keep their room.
  if (levels_.empty()) levels_.resize(kMaxDepth + 1);

  scan_list(0, '\0');

  const auto word_of = [this](const WordRef& ref) {
    return Word{std::string_view(text_).substr(ref.offset, ref.size), ref.literal};
  };
  // All words are stored before a span is taken over them, since growth of the vector would leave
  // earlier spans dangling. The same holds for the redirects.
  out_words_.clear();
  for (const WordRef& ref : words_) out_words_.push_back(word_of(ref));
  out_redirects_.clear();
  for (const RedirectRef& ref : redirects_) {
    out_redirects_.push_back(Redirect{ref.kind, ref.fd, word_of(ref.target)});
  }
  out_.clear();
  // A command without a here-doc has offset and size zero, which gives an empty view.
  for (const CommandRef& ref : commands_) {
    out_.push_back(SimpleCommand{
        std::span<const Word>(out_words_).subspan(ref.word_begin, ref.word_end - ref.word_begin),
        std::span<const Redirect>(out_redirects_)
            .subspan(ref.redirect_begin, ref.redirect_end - ref.redirect_begin),
        line_.substr(ref.doc_begin, ref.doc_size)});
  }
  return out_;
}

// Reads commands until the closer, which it consumes, or the end of the line. Every way out goes
// through finish_command, so the level is empty for its next use. The cmd reference stays valid
// because levels_ does not grow during a scan.
void CommandSplitter::scan_list(std::size_t depth, char closer) {
  Building& cmd = levels_[depth];
  int parens = 0;
  while (pos_ < line_.size()) {
    // Word pieces come first. What is left for the switch are separators, redirects, blanks and
    // the closing backquote.
    if (scan_word_piece(cmd, depth, closer)) continue;
    const char c = line_[pos_];
    const char next = pos_ + 1 < line_.size() ? line_[pos_ + 1] : '\0';
    switch (c) {
      case '\n':
        finish_command(cmd);
        ++pos_;
        // The command is finished first so that its here-docs have an owner. The cursor then
        // stands at the start of the next line, where the bodies begin.
        read_here_docs();
        break;
      case ';':
      case '|':
        finish_command(cmd);
        // Takes ;; and || and |& as one separator.
        pos_ += (next == c || next == '&') ? 2 : 1;
        break;
      case '&':
        if (next == '>') {
          // In &>file the & ends the word before it, and the cursor moves to the > that
          // scan_redirect expects.
          end_word(cmd);
          ++pos_;
          scan_redirect(cmd, depth, -1);
        } else {
          finish_command(cmd);
          pos_ += next == '&' ? 2 : 1;
        }
        break;
      case '(':
        finish_command(cmd);
        ++parens;
        ++pos_;
        break;
      case ')':
        finish_command(cmd);
        ++pos_;
        // Inner groups are counted so that they do not end the substitution: in $( (a); b ) the
        // first ) brings parens from 1 to 0 and the second returns.
        if (parens == 0 && closer == ')') return;
        if (parens > 0) --parens;
        break;
      case '`':  // the closer of a backquoted command
        finish_command(cmd);
        ++pos_;
        return;
      case '<':
      case '>': {
        int fd = kDefaultFd;
        // In 2>err the word so far is the descriptor, not an argument. It must touch the > and be
        // one or two digits: 12> gives 1 * 10 + 2 = 12.
        if (cmd.in_word && cmd.literal && !cmd.frozen && cmd.size > 0 && cmd.size <= 2) {
          const std::string_view digits = std::string_view(text_).substr(cmd.offset, cmd.size);
          if (digits.find_first_not_of("0123456789") == std::string_view::npos) {
            fd = digits[0] - '0';
            if (digits.size() == 2) fd = fd * 10 + (digits[1] - '0');
            // The digits can be cut off because they are the last text in the buffer. A frozen
            // word may have other commands' text behind it, which is why it is excluded above.
            text_.resize(cmd.offset);
            cmd.in_word = false;
          }
        }
        // In echo hi>x this makes hi an argument before the target word starts.
        end_word(cmd);
        scan_redirect(cmd, depth, fd);
        break;
      }
      default:  // a blank
        // A carriage return lands here too, so a CRLF ending adds nothing to the last word.
        end_word(cmd);
        ++pos_;
        break;
    }
  }
  finish_command(cmd);
}

// Returns true when it has consumed something and false with the cursor unmoved. Pieces that touch
// join into one word, since start_word does nothing while a word is open. pos_ must be inside the
// line.
bool CommandSplitter::scan_word_piece(Building& cmd, std::size_t depth, char closer) {
  const char c = line_[pos_];
  if (plain(c)) {
    start_word(cmd);
    std::size_t end = pos_ + 1;
    while (end < line_.size() && plain(line_[end])) ++end;
    append(cmd, line_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }
  switch (c) {
    case '`':
      // Inside backquotes the next backquote closes the command, so scan_list has to see it.
      if (closer == '`') return false;
      start_word(cmd);
      cmd.literal = false;
      ++pos_;
      scan_nested(depth, '`');
      return true;
    case '#':
      // A # starts a comment only at the start of a word, so a#b stays one word. The newline after
      // a comment is left for scan_list, which ends the command there.
      if (cmd.in_word) {
        append(cmd, c);
        ++pos_;
      } else {
        const std::size_t end = line_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? line_.size() : end;
      }
      return true;
    case '\\':
      if (pos_ + 1 < line_.size() && line_[pos_ + 1] == '\n') {
        pos_ += 2;  // a line continuation joins the lines
        return true;
      }
      start_word(cmd);
      append(cmd, pos_ + 1 < line_.size() ? line_[pos_ + 1] : '\\');
      pos_ += 2;
      // A backslash at the very end is kept as text, and the step of two would otherwise leave the
      // cursor past the line.
      if (pos_ > line_.size()) pos_ = line_.size();
      return true;
    case '\'': {
      // Starting the word here makes '' an empty argument instead of nothing.
      start_word(cmd);
      const std::size_t end = line_.find('\'', pos_ + 1);
      const std::size_t stop = end == std::string_view::npos ? line_.size() : end;
      append(cmd, line_.substr(pos_ + 1, stop - pos_ - 1));
      pos_ = stop == line_.size() ? stop : stop + 1;
      return true;
    }
    case '"':
      start_word(cmd);
      scan_double_quoted(cmd, depth);
      return true;
    case '$':
      start_word(cmd);
      scan_dollar(cmd, depth);
      return true;
    case '*':
    case '?':
    case '[':
      start_word(cmd);
      // The pattern keeps its text, but the word is marked as not literal because the shell may
      // replace it with file names. Inside quotes these characters do not come this way and stay
      // literal.
      cmd.literal = false;
      append(cmd, c);
      ++pos_;
      return true;
    case '{':
    case '}':
      start_word(cmd);
      // Whether the brace is a group or a pattern is not known until the word ends, so take_word
      // decides.
      cmd.braces = true;
      append(cmd, c);
      ++pos_;
      return true;
    default: return false;
  }
}

// Blanks, separators, braces and wildcards are ordinary text here. Only the closing quote,
// backslash, dollar and backquote need a closer look, and a missing quote runs to the end of the
// line.
void CommandSplitter::scan_double_quoted(Building& cmd, std::size_t depth) {
  ++pos_;
  while (pos_ < line_.size()) {
    std::size_t end = pos_;
    while (end < line_.size()) {
      const char c = line_[end];
      if (c == '"' || c == '\\' || c == '$' || c == '`') break;
      ++end;
    }
    append(cmd, line_.substr(pos_, end - pos_));
    pos_ = end;
    if (pos_ >= line_.size()) return;
    switch (line_[pos_]) {
      case '"': ++pos_; return;
      case '\\': {
        const char next = pos_ + 1 < line_.size() ? line_[pos_ + 1] : '\0';
        if (next == '\n') {
          pos_ += 2;
        } else if (next == '$' || next == '`' || next == '"' || next == '\\') {
          append(cmd, next);
          pos_ += 2;
        } else {
          // Before other characters the backslash is kept: "a\d" keeps all three, with d picked up
          // by the next run.
          append(cmd, '\\');
          ++pos_;
        }
        break;
      }
      case '$': scan_dollar(cmd, depth); break;
      default:  // '`'
        cmd.literal = false;
        ++pos_;
        scan_nested(depth, '`');
        break;
    }
  }
}

void CommandSplitter::scan_dollar(Building& cmd, std::size_t depth) {
  const char next = pos_ + 1 < line_.size() ? line_[pos_ + 1] : '\0';
  if (next == '(') {
    cmd.literal = false;
    if (pos_ + 2 < line_.size() && line_[pos_ + 2] == '(') {  // $(( arithmetic ))
      ++pos_;
      // The cursor is on the first parenthesis, so both are counted: $((1+2)) goes to 2 and
      // returns when the count is back at 0. Nothing inside is read as a command.
      skip_balanced('(', ')');
      return;
    }
    pos_ += 2;
    scan_nested(depth, ')');
  } else if (next == '{') {
    cmd.literal = false;
    ++pos_;
    skip_balanced('{', '}');
  } else if (next == '\'') {  // $'…' with C escapes
    pos_ += 2;
    while (pos_ < line_.size() && line_[pos_] != '\'') {
      if (line_[pos_] == '\\' && pos_ + 1 < line_.size()) {
        append(cmd, ansi_escape(line_[pos_ + 1]));
        pos_ += 2;
      } else {
        append(cmd, line_[pos_++]);
      }
    }
    if (pos_ < line_.size()) ++pos_;
  } else if (next == '"') {
    ++pos_;
    scan_double_quoted(cmd, depth);
  } else if (name_start(next)) {
    cmd.literal = false;
    pos_ += 2;
    while (pos_ < line_.size() && name_char(line_[pos_])) ++pos_;
  } else if (next != '\0' && std::strchr("0123456789@*#?$!-", next) != nullptr) {
    cmd.literal = false;
    pos_ += 2;
  } else {
    append(cmd, '$');
    ++pos_;
  }
}

void CommandSplitter::scan_nested(std::size_t depth, char closer) {
  // Inner commands put their text in the same buffer, so later pieces of this word would not be
  // adjacent to its start. In out$(date).txt the word stays out with size 3; adding .txt would
  // make it 7 and read outdate.
  levels_[depth].frozen = true;  // what follows the substitution is not the word's text
  // The deepest level has none below it, so the substitution is skipped as text.
  if (depth + 1 >= levels_.size()) {
    if (closer == '`') {
      const std::size_t end = line_.find('`', pos_);
      pos_ = end == std::string_view::npos ? line_.size() : end + 1;
    } else {
      // The cursor is already past the opening parenthesis, and skip_balanced has to count it.
      --pos_;
      skip_balanced('(', ')');
    }
    return;
  }
  scan_list(depth + 1, closer);
}

// No word may be open here, or the target would join it. A passed fd of -1 survives, as only the
// default marker is replaced.
void CommandSplitter::scan_redirect(Building& cmd, std::size_t depth, int fd) {
  const char c = line_[pos_++];
  const char next = pos_ < line_.size() ? line_[pos_] : '\0';
  RedirectKind kind = c == '>' ? RedirectKind::write : RedirectKind::read;
  bool strip_tabs = false;
  if (next == '(') {  // <( … ) and >( … ): a command whose pipe is an argument
    ++pos_;
    start_word(cmd);
    cmd.literal = false;
    scan_nested(depth, ')');
    return;
  }
  if (c == '>') {
    if (fd == kDefaultFd) fd = 1;
    // Appending and forced overwriting both count as a write.
    if (next == '>' || next == '|') {
      ++pos_;
    } else if (next == '&') {
      ++pos_;
      kind = RedirectKind::duplicate;
    }
  } else {
    if (fd == kDefaultFd) fd = 0;
    if (next == '<') {
      ++pos_;
      if (pos_ < line_.size() && line_[pos_] == '<') {
        ++pos_;
        kind = RedirectKind::here_string;
      } else {
        kind = RedirectKind::here_doc;
        if (pos_ < line_.size() && line_[pos_] == '-') {
          ++pos_;
          strip_tabs = true;
        }
      }
    } else if (next == '&') {
      ++pos_;
      kind = RedirectKind::duplicate;
    } else if (next == '>') {
      ++pos_;
      kind = RedirectKind::write;
    }
  }
  while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t')) ++pos_;
  while (pos_ < line_.size() && scan_word_piece(cmd, depth, '\0')) {
  }
  // When nothing follows the operator, the target is an empty word that is not literal.
  WordRef target = cmd.in_word ? take_word(cmd) : WordRef{0, 0, false};
  if (kind == RedirectKind::duplicate && c == '>') {
    // >&file sends both output streams to the file; >&2 and >&- name descriptors.
    const std::string_view text = std::string_view(text_).substr(target.offset, target.size);
    // An empty target or one with an expansion stays a duplicate, since its text cannot show that
    // it names a file.
    if (target.literal && !text.empty() &&
        text.find_first_not_of("0123456789-") != std::string_view::npos) {
      kind = RedirectKind::write;
      fd = -1;
    }
  }
  if (kind == RedirectKind::here_doc) {
    // The body starts on a later line and the command has no index yet, so each side keeps only
    // what is needed to join them later.
    cmd.here_docs.push_back(static_cast<std::uint32_t>(pending_docs_.size()));
    pending_docs_.push_back(PendingDoc{target, strip_tabs, kNoOwner});
  }
  cmd.redirects.push_back(RedirectRef{kind, fd, target});
}

// Starts on the opening character and stops just after its match. A backslash hides the next byte:
// in ${a\}b} the first } is skipped and the second closes.
void CommandSplitter::skip_balanced(char open, char close) {
  int open_count = 0;
  while (pos_ < line_.size()) {
    const char c = line_[pos_++];
    if (c == open) {
      ++open_count;
    } else if (c == close && --open_count <= 0) {
      return;
    } else if (c == '\\') {
      ++pos_;
    }
  }
  // A backslash as the last byte moves the cursor one too far.
  if (pos_ > line_.size()) pos_ = line_.size();
}

void CommandSplitter::append(Building& cmd, std::string_view text) {
  // Dropping the text keeps offset and size describing one unbroken stretch of the buffer.
  if (cmd.frozen) return;
  text_.append(text);
  cmd.size += static_cast<std::uint32_t>(text.size());
}

void CommandSplitter::append(Building& cmd, char c) {
  if (cmd.frozen) return;
  text_.push_back(c);
  ++cmd.size;
}

void CommandSplitter::start_word(Building& cmd) {
  if (cmd.in_word) return;
  cmd.in_word = true;
  cmd.literal = true;
  cmd.frozen = false;
  cmd.braces = false;
  cmd.offset = static_cast<std::uint32_t>(text_.size());
  cmd.size = 0;
}

void CommandSplitter::end_word(Building& cmd) {
  if (cmd.in_word) cmd.words.push_back(take_word(cmd));
}

CommandSplitter::WordRef CommandSplitter::take_word(Building& cmd) {
  cmd.in_word = false;
  // A lone brace opens or closes a group; braces inside a word are a pattern.
  const bool pattern = cmd.braces && cmd.size > 1;
  return WordRef{cmd.offset, cmd.size, cmd.literal && !pattern};
}

// Copies the level's words in one block, so each command owns an unbroken range even when inner
// commands were finished halfway through it. Empty commands are dropped, but a lone redirect such
// as > file is kept.
void CommandSplitter::finish_command(Building& cmd) {
  end_word(cmd);
  if (cmd.words.empty() && cmd.redirects.empty()) return;
  CommandRef ref{};
  ref.word_begin = static_cast<std::uint32_t>(words_.size());
  words_.insert(words_.end(), cmd.words.begin(), cmd.words.end());
  ref.word_end = static_cast<std::uint32_t>(words_.size());
  ref.redirect_begin = static_cast<std::uint32_t>(redirects_.size());
  redirects_.insert(redirects_.end(), cmd.redirects.begin(), cmd.redirects.end());
  ref.redirect_end = static_cast<std::uint32_t>(redirects_.size());
  const auto index = static_cast<std::uint32_t>(commands_.size());
  for (std::uint32_t doc : cmd.here_docs) {
    PendingDoc& pending = pending_docs_[doc];
    pending.owner = index;
    // A newline inside a substitution can read the body before the outer command is finished. If
    // there are several here-docs, the last one wins.
    if (pending.read) {
      ref.doc_begin = pending.body_begin;
      ref.doc_size = pending.body_size;
    }
  }
  commands_.push_back(ref);
  cmd.words.clear();
  cmd.redirects.clear();
  cmd.here_docs.clear();
}

// Bodies follow in the order of their operators. For cat <<E with the lines hi, E and ls, the body
// begins at 8 with size 3, newline included, and the cursor goes on at 13, on ls.
void CommandSplitter::read_here_docs() {
  for (; first_unread_doc_ < pending_docs_.size(); ++first_unread_doc_) {
    PendingDoc& doc = pending_docs_[first_unread_doc_];
    const std::string_view delimiter =
        std::string_view(text_).substr(doc.delimiter.offset, doc.delimiter.size);
    const std::size_t begin = pos_;
    std::size_t end = line_.size();
    std::size_t line_start = pos_;
    // Set in advance for a missing delimiter, when the body takes the rest of the line.
    pos_ = line_.size();
    while (line_start < line_.size()) {
      std::size_t line_end = line_.find('\n', line_start);
      if (line_end == std::string_view::npos) line_end = line_.size();
      std::string_view text = line_.substr(line_start, line_end - line_start);
      // Tabs are removed only for the comparison. The body is a view of the line and keeps them.
      if (doc.strip_tabs) {
        while (!text.empty() && text.front() == '\t') text.remove_prefix(1);
      }
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (text == delimiter) {
        end = line_start;
        pos_ = line_end == line_.size() ? line_end : line_end + 1;
        break;
      }
      line_start = line_end + 1;
    }
    doc.read = true;
    doc.body_begin = static_cast<std::uint32_t>(begin);
    doc.body_size = static_cast<std::uint32_t>(end - begin);
    // The command was finished before its body was read, which is the usual order, so its entry is
    // filled in now.
    if (doc.owner != kNoOwner) {
      commands_[doc.owner].doc_begin = doc.body_begin;
      commands_[doc.owner].doc_size = doc.body_size;
    }
  }
}

}  // namespace kelto::sdk::shell
