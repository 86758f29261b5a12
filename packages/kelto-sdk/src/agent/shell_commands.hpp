#pragma once

// Splits a shell command line into its simple commands, the way a POSIX shell
// reads it, without running or expanding anything: the words of each command
// with quotes and backslashes removed, its redirections and its here-doc.
// The commands of `$( … )`, backquotes and `<( … )` are simple commands of
// their own, listed before the command they appear in.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::sdk::shell {

struct Word {
  std::string_view text;  // quotes and backslashes removed
  // The text is the word's value: nothing in it is expanded (no $, no command
  // substitution, no glob or brace pattern). Other words name no known file.
  bool literal = true;
};

enum class RedirectKind : std::uint8_t {
  write,       // > f, >> f, >| f, &> f, <> f
  read,        // < f
  duplicate,   // 2>&1, >&2, <&0: another descriptor, no file
  here_doc,    // << DELIM: the target is the delimiter
  here_string  // <<< word
};

struct Redirect {
  RedirectKind kind;
  int fd;  // the descriptor redirected; -1 for &> (both output streams)
  Word target;
};

struct SimpleCommand {
  std::span<const Word> words;
  std::span<const Redirect> redirects;
  std::string_view here_doc;  // the body of its last here-doc, as written
};

// Reusable: a splitter keeps its buffers between calls, so splitting allocates
// only when a line is longer or holds more than any before.
class CommandSplitter {
 public:
  // The simple commands of `line`, valid until the next call and while `line`
  // lives. Linear in the length of the line.
  std::span<const SimpleCommand> split(std::string_view line);

 private:
  struct WordRef {
    std::uint32_t offset, size;
    bool literal;
  };
  struct RedirectRef {
    RedirectKind kind;
    int fd;
    WordRef target;
  };
  // A command being read; there is one per nesting level of substitutions.
  struct Building {
    std::vector<WordRef> words;
    std::vector<RedirectRef> redirects;
    std::vector<std::uint32_t> here_docs;  // indices into pending_docs_
    // The word being read.
    bool in_word = false;
    bool literal = true;
    bool frozen = false;  // a substitution cut the word: its text stays as far as it went
    bool braces = false;
    std::uint32_t offset = 0, size = 0;
  };
  struct CommandRef {
    std::uint32_t word_begin, word_end, redirect_begin, redirect_end;
    std::uint32_t doc_begin = 0, doc_size = 0;
  };
  struct PendingDoc {
    WordRef delimiter;
    bool strip_tabs;
    std::uint32_t owner;  // index into commands_, or kNoOwner
    bool read = false;
    std::uint32_t body_begin = 0, body_size = 0;
  };

  void scan_list(std::size_t depth, char closer);
  bool scan_word_piece(Building& cmd, std::size_t depth, char closer);
  void scan_double_quoted(Building& cmd, std::size_t depth);
  void scan_dollar(Building& cmd, std::size_t depth);
  void scan_nested(std::size_t depth, char closer);
  void scan_redirect(Building& cmd, std::size_t depth, int fd);
  void skip_balanced(char open, char close);
  void append(Building& cmd, std::string_view text);
  void append(Building& cmd, char c);
  void start_word(Building& cmd);
  void end_word(Building& cmd);
  WordRef take_word(Building& cmd);
  void finish_command(Building& cmd);
  void read_here_docs();

  std::string_view line_;
  std::size_t pos_ = 0;
  std::string text_;
  std::vector<Building> levels_;
  std::vector<WordRef> words_;
  std::vector<RedirectRef> redirects_;
  std::vector<CommandRef> commands_;
  std::vector<PendingDoc> pending_docs_;
  std::size_t first_unread_doc_ = 0;
  std::vector<Word> out_words_;
  std::vector<Redirect> out_redirects_;
  std::vector<SimpleCommand> out_;
};

}  // namespace kelto::sdk::shell
