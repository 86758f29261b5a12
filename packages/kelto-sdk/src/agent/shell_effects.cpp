// A shell line's effects: each simple command is stripped of what only
// prepares it (assignments, sudo, env, timeout, …), sent to the family that
// knows its first word, and its redirections are added.

#include "shell_effects.hpp"

#include <algorithm>

namespace kelto::sdk::effects {
namespace {

// Words that open or close a compound command around simple ones.
constexpr std::string_view kKeywords[] = {"!",  "{",     "}",     "then", "do",   "else", "elif",
                                          "if", "while", "until", "fi",   "done", "esac"};
// Compound commands whose words are no command: `for f in *.py`.
constexpr std::string_view kCompoundHeads[] = {"for", "case", "select", "function", "in"};

// Commands that neither look at nor change anything a later call sees.
constexpr std::string_view kNeutralCommands[] = {
    "cd",    "pushd",  "popd",  "export",   "set",     "unset",    "true",  "false",
    ":",     "sleep",  "alias", "unalias",  "shopt",   "ulimit",   "umask", "wait",
    "exit",  "return", "local", "declare",  "typeset", "readonly", "trap",  "hash",
    "clear", "shift",  "break", "continue", "read",    "let"};

// Commands that list or describe without showing a file's content.
constexpr std::string_view kListingCommands[] = {
    "ls",       "dir",     "tree",     "pwd",        "stat",     "file",    "du",      "df",
    "which",    "whereis", "type",     "printenv",   "date",     "whoami",  "uname",   "id",
    "hostname", "ps",      "realpath", "readlink",   "basename", "dirname", "test",    "[",
    "[[",       "md5sum",  "sha1sum",  "sha256sum",  "cksum",    "cmp",     "seq",     "expr",
    "nproc",    "free",    "uptime",   "lsof",       "pgrep",    "history", "man",     "help",
    "wc",       "tr",      "locate",   "ldd",        "nm",       "objdump", "readelf", "groups",
    "getconf",  "locale",  "jobs",     "tty",        "arch",     "lscpu",   "yes",     "bc",
    "column",   "sum",     "tput",     "lsb_release"};

// Commands that only prepare the command after them. `with_value` are their
// options taking a value; `operands` the operands before the command
// (timeout's duration).
struct Wrapper {
  std::string_view name;
  // One letter per short option, in the form `Options` expects. With `u` listed for sudo, `sudo -u
  // bob ls` skips `bob` as a value; without it, `bob` would be taken for the command.
  std::string_view with_value;
  int operands;
  Verdict alone;  // with no command after them
};
constexpr Wrapper kWrappers[] = {
    {"sudo", "ugCDhprtUT", 0, Verdict::other}, {"doas", "uC", 0, Verdict::other},
    {"env", "uCS", 0, Verdict::look},          {"timeout", "sk", 1, Verdict::other},
    {"nice", "n", 0, Verdict::other},          {"ionice", "cn", 0, Verdict::other},
    {"nohup", "", 0, Verdict::other},          {"builtin", "", 0, Verdict::neutral},
    {"exec", "a", 0, Verdict::neutral},        {"command", "", 0, Verdict::neutral},
    {"stdbuf", "ioe", 0, Verdict::other},      {"time", "fo", 0, Verdict::neutral},
    {"xargs", "IdnPLsEa", 0, Verdict::look},   {"unbuffer", "", 0, Verdict::other},
    {"xvfb-run", "nsfe", 0, Verdict::other},   {"watch", "n", 0, Verdict::other},
    {"taskset", "", 1, Verdict::other},        {"chronic", "", 0, Verdict::other}};

// Paths that are devices, not files.
constexpr std::string_view kStreamDevices[] = {"/dev/stdout", "/dev/stderr", "/dev/tty"};

}  // namespace

// The name must be non-empty, must not start with a digit and holds only letters, digits and
// underscores. So `A1=x` passes, while `=x`, `1A=x` and `--file=x` do not.
bool assignment(const Word& word) {
  const std::string_view text = word.text;
  const std::size_t equals = text.find('=');
  if (equals == 0 || equals == std::string_view::npos) return false;
  if (text[0] >= '0' && text[0] <= '9') return false;
  for (std::size_t i = 0; i < equals; ++i) {
    const char c = text[i];
    const bool name_char =
        c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // A `+` is accepted only right before the equals sign, which is how `PATH+=:/opt` appends to a
    // variable.
    if (!name_char && !(c == '+' && i + 1 == equals)) return false;
  }
  return true;
}

namespace {

bool is_device(std::string_view path) {
  return path.starts_with("/dev/");
}

const Wrapper* find_wrapper(std::string_view name) {
  for (const Wrapper& wrapper : kWrappers) {
    if (wrapper.name == name) return &wrapper;
  }
  return nullptr;
}

// What follows the prefix may hold only digits and dots: `python`, `python3.11` and `pypy3` match,
// `python-config` does not. An empty rest matches too, since nothing in it can be a wrong
// character.
bool is_python(std::string_view name) {
  std::string_view rest;
  if (name.starts_with("python")) {
    rest = name.substr(6);
  } else if (name.starts_with("pypy")) {
    rest = name.substr(4);
  } else {
    return false;
  }
  return rest.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Runs a script by its path: `./x.py`, `/testbed/tests/runtests.py`, `bin/test`.
bool names_a_script(std::string_view path) {
  if (path.find('/') != std::string_view::npos) return true;
  return path.ends_with(".py") || path.ends_with(".sh");
}

Verdict simple_command_verdict(Args words, Sink& sink, std::string_view here_doc);

// The verdict of a command whose first word is its program.
Verdict program_verdict(Args words, Sink& sink, std::string_view here_doc) {
  // `words` must not be empty; `simple_command_verdict` checks that first. Lookups by base name
  // treat `/usr/bin/git` like `git`.
  const std::string_view name = base_name(words[0].text);
  const Args args = words.subspan(1);
  // bin/test is a test runner, not the test builtin.
  if (words[0].literal && names_a_script(words[0].text) && test_script(words[0].text)) {
    return test_runner_verdict(args, sink);
  }
  if (listed(name, kNeutralCommands)) return Verdict::neutral;
  if (name == "echo" || name == "printf") {
    for (const Word& word : args) {
      // A finishing echo counts as `other`, so a call that announces the end is not taken for one
      // that merely looks.
      if (word.literal && finish_sentinel(word.text)) {
        sink.finish();
        return Verdict::other;
      }
    }
    return Verdict::look;
  }
  if (listed(name, kListingCommands)) return Verdict::look;

  // A family clears `handled` when the name is not one of its commands, so the flag is set back to
  // true before each family that reports through it.
  bool handled = true;
  Verdict verdict = file_command_verdict(name, args, sink, here_doc, handled);
  if (handled) return verdict;
  if (name == "git") return git_verdict(args, sink, here_doc);
  if (is_python(name)) return python_verdict(args, sink);
  if (name == "bash" || name == "sh" || name == "zsh" || name == "dash" || name == "ksh") {
    return shell_verdict(args, sink, here_doc);
  }
  // The arguments are joined with single spaces and parsed again as a line of their own, so `eval
  // "cat a;" ls` becomes the two commands `cat a` and `ls`.
  if (name == "eval") {
    std::string line;
    for (const Word& word : args) {
      if (!line.empty()) line += ' ';
      line += word.text;
    }
    if (sink.depth() < kMaxNestedLines) {
      // The nested sink writes to the same `ToolEffects` but starts with its own look and act
      // flags, one level deeper, which is what ends the recursion at `kMaxNestedLines`.
      Sink nested(sink.out(), sink.depth() + 1);
      add_line_effects(line, nested);
      sink.absorb(nested);
      // `absorb` has already passed on whether the inner commands looked or acted. Returning
      // `other` here would make `eval "cat a"` count as an action.
      return Verdict::neutral;
    }
    return Verdict::other;
  }
  handled = true;
  verdict = interpreter_verdict(words, sink, handled);
  if (handled) return verdict;
  handled = true;
  verdict = build_tool_verdict(name, args, sink, handled);
  if (handled) return verdict;
  if (names_a_script(words[0].text)) return script_verdict(words[0], args, sink);
  return Verdict::other;
}

// Peels one prefix per turn until a real program is in front. `sudo env A=1 timeout 5 pytest`
// loses `sudo`, then `env`, then the assignment, then `timeout` with its duration, and `pytest`
// goes to `program_verdict`.
Verdict simple_command_verdict(Args words, Sink& sink, std::string_view here_doc) {
  while (!words.empty()) {
    const Word& first = words[0];
    if (assignment(first) || listed(first.text, kKeywords)) {
      words = words.subspan(1);
      continue;
    }
    // The words that follow are a loop variable, a pattern or a name, so none of them may be
    // looked up as a program.
    if (listed(first.text, kCompoundHeads)) return Verdict::neutral;
    const Wrapper* wrapper = find_wrapper(first.text);
    if (wrapper == nullptr) break;
    // The last argument, `options_first`, stops option parsing at the wrapped command. Otherwise
    // the `-n` in `nice grep -n x` would be read as an option of `nice`.
    Options options(words.subspan(1), wrapper->with_value, wrapper->name == "xargs" ? "i" : "", {},
                    true);
    Args rest;
    bool found = false;
    while (options.next()) {
      if (wrapper->name == "command" && (options.is('v') || options.is('V'))) return Verdict::look;
      if (options.operand() != nullptr) {
        // `operand()` points into the argument array and `rest()` ends where that array ends, so
        // the two together span the wrapped command with all its arguments, without a copy.
        rest = Args(options.operand(), options.rest().data() + options.rest().size());
        found = true;
        break;
      }
    }
    if (!found) return wrapper->alone;
    // `rest` begins at the wrapper's first operand, so for `timeout 5 ls` one word is dropped to
    // reach `ls`.
    for (int skip = 0; skip < wrapper->operands && !rest.empty(); ++skip) rest = rest.subspan(1);
    words = rest;
  }
  // Reached when nothing but prefixes was there, as with `A=1` or a lone `done`, or when the
  // command has redirections and no words.
  if (words.empty()) return Verdict::neutral;
  return program_verdict(words, sink, here_doc);
}

}  // namespace

bool in_list(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const std::size_t space = list.find(' ');
    if (list.substr(0, space) == word) return true;
    // Needed for the loop to end: `npos + 1` wraps to 0, so `remove_prefix` would take nothing off
    // the last entry.
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

void Sink::read(const Word& name) {
  if (name.literal) read(name.text);
}

void Sink::read(std::string_view name) {
  if (name.empty() || name == "-" || is_device(name)) return;
  // `reads` and `read_by` are parallel arrays, so they must grow and shrink together. A file read
  // twice stays credited to the first command that read it.
  if (std::find(out_.reads.begin(), out_.reads.end(), name) == out_.reads.end()) {
    out_.reads.emplace_back(name);
    out_.read_by.emplace_back(command_);
  }
}

bool Sink::edit(const Word& name) {
  // An empty name still records an edit: something changed, but which file is not known.
  return edit(name.literal ? name.text : std::string_view());
}

bool Sink::edit(std::string_view name) {
  // Devices leave before `changes_state` is set, so writing to `/dev/null` does not count as a
  // change.
  if (is_device(name)) return false;
  if (name == "." || name == "./" || name == "-") name = {};
  out_.changes_state = true;
  if (std::find(out_.edits.begin(), out_.edits.end(), name) == out_.edits.end()) {
    out_.edits.emplace_back(name);
  }
  return true;
}

void Sink::revert(const Word& name) {
  const std::size_t before = out_.edits.size();
  // `edit` also returns true for a file already in the list, so the size tells whether an entry
  // was added. A file edited earlier in the call is therefore not listed as reverted, and `back()`
  // is known to be this file.
  if (edit(name) && out_.edits.size() > before) out_.reverts.push_back(out_.edits.back());
}

void Sink::verdict(Verdict verdict) {
  if (verdict == Verdict::look) looked_ = true;
  if (verdict == Verdict::other) acted_ = true;
}

// Only the flags need merging, because reads and edits of the nested line went straight into the
// shared `ToolEffects`.
void Sink::absorb(const Sink& nested) {
  looked_ = looked_ || nested.looked_;
  acted_ = acted_ || nested.acted_;
}

// The arguments and option lists are kept as views, so they must outlive this object.
Options::Options(Args args, std::string_view with_value, std::string_view attached_value,
                 std::span<const std::string_view> long_with_value, bool options_first)
    : args_(args),
      with_value_(with_value),
      attached_value_(attached_value),
      long_with_value_(long_with_value),
      options_first_(options_first) {}

// Each call yields one option or one operand. The results are cleared first, so a value never
// carries over from the option before.
bool Options::next() {
  flag_ = '\0';
  long_ = {};
  value_ = {};
  operand_ = nullptr;
  if (cluster_ != 0) return short_option();
  while (index_ < args_.size()) {
    const Word& word = args_[index_];
    const std::string_view text = word.text;
    // A lone `-` is an operand, commonly standard input. So is a word with an expansion in it,
    // since its final text is unknown, and everything after the options have ended.
    if (ended_ || text.size() < 2 || text[0] != '-' || !word.literal) {
      operand_ = &word;
      ++index_;
      if (options_first_) ended_ = true;
      return true;
    }
    if (text == "--") {
      ended_ = true;
      ++index_;
      continue;
    }
    if (text[1] == '-') {
      const std::size_t equals = text.find('=');
      long_ = text.substr(0, equals);
      ++index_;
      if (equals != std::string_view::npos) {
        value_ = text.substr(equals + 1);
      } else if (index_ < args_.size() &&
                 std::find(long_with_value_.begin(), long_with_value_.end(), long_) !=
                     long_with_value_.end()) {
        value_ = args_[index_++].text;
      }
      return true;
    }
    if (text[1] >= '0' && text[1] <= '9') {  // head -20, nice -10
      flag_ = '#';
      value_ = text.substr(1);
      ++index_;
      return true;
    }
    // Position 1 skips the dash. `index_` stays on this word until `short_option` has used up the
    // cluster.
    cluster_ = 1;
    return short_option();
  }
  return false;
}

// With `n` taking a value, `-rn5` gives `r` on one call, then `n` with value `5` on the next. For
// `-n 5` the value comes from the following word, and `index_` ends up past both.
bool Options::short_option() {
  const std::string_view text = args_[index_].text;
  flag_ = text[cluster_++];
  const bool takes_value = with_value_.find(flag_) != std::string_view::npos;
  const bool takes_attached = attached_value_.find(flag_) != std::string_view::npos;
  if (takes_value || takes_attached) {
    if (cluster_ < text.size()) {
      value_ = text.substr(cluster_);
    } else if (takes_value && index_ + 1 < args_.size()) {
      value_ = args_[++index_].text;
    }
    // Ends the cluster. `text` still views the option word even if `index_` has moved to its
    // value, so the check below compares against the right length.
    cluster_ = text.size();
  }
  if (cluster_ >= text.size()) {
    cluster_ = 0;
    ++index_;
  }
  return true;
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool looks_like_file(std::string_view path) {
  const std::string_view name = base_name(path);
  const std::size_t dot = name.rfind('.');
  // The dot may be neither first nor last in the name, so `.bashrc` and `notes.` do not count as
  // having an extension.
  return dot != std::string_view::npos && dot > 0 && dot + 1 < name.size() && name != "..";
}

bool has_word(Args args, std::string_view word) {
  for (const Word& arg : args) {
    if (arg.text == word) return true;
  }
  return false;
}

bool finish_sentinel(std::string_view word) {
  if (word.ends_with("\\n")) word.remove_suffix(2);  // printf 'TASK_DONE\n'
  if (word.size() < 6 || word.find('_') == std::string_view::npos) return false;
  for (char c : word) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  bool submit = false, done = false, task = false, after_final = false, final_then_output = false;
  std::size_t pieces = 0;
  // `start` may equal the size after a trailing underscore, which gives one last empty piece. When
  // no underscore is left, `start` becomes size + 1 and the loop ends.
  for (std::size_t start = 0; start <= word.size();) {
    std::size_t end = word.find('_', start);
    if (end == std::string_view::npos) end = word.size();
    const std::string_view piece = word.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    ++pieces;
    if (piece.starts_with("SUBMIT")) submit = true;
    if (piece == "COMPLETE" || piece == "COMPLETED" || piece == "DONE" || piece == "FINISHED") {
      done = true;
    }
    if (piece == "TASK") task = true;
    if (after_final && (piece == "OUTPUT" || piece == "ANSWER")) final_then_output = true;
    // Holds for the next non-empty piece alone: `FINAL_ANSWER` matches, `FINAL_TEST_ANSWER` does
    // not.
    after_final = piece == "FINAL";
  }
  // `TASK_DONE` and `SUBMIT_PATCH` qualify. `BUILD_DONE` lacks `TASK`, and `SUBMIT_` has a single
  // piece.
  return pieces >= 2 && (submit || (done && task) || final_then_output);
}

Verdict command_verdict(Args words, Sink& sink, std::string_view here_doc) {
  // Past the limit the command is not examined and counts as an action, so the call is not
  // reported as one that only reads.
  if (sink.nested_commands >= Sink::kMaxNestedCommands) return Verdict::other;
  ++sink.nested_commands;
  const Verdict verdict = simple_command_verdict(words, sink, here_doc);
  --sink.nested_commands;
  return verdict;
}

void add_line_effects(std::string_view line, Sink& sink) {
  // The top level reuses its buffers; a nested line (bash -c) needs its own.
  thread_local shell::CommandSplitter top_splitter;
  // `split` returns views into the splitter's buffers that last until its next call. Sharing one
  // splitter would overwrite the commands the outer loop is still walking.
  shell::CommandSplitter nested_splitter;
  shell::CommandSplitter& splitter = sink.depth() == 0 ? top_splitter : nested_splitter;
  std::string written;
  for (const shell::SimpleCommand& command : splitter.split(line)) {
    const std::size_t reads_before = sink.read_count();
    written.clear();
    for (const shell::Word& word : command.words) {
      if (!written.empty()) written += ' ';
      written += word.text;
    }
    // The sink keeps a view of `written`, not a copy, so it must be set again whenever the buffer
    // is rebuilt, before the command adds its reads.
    sink.reading_with(written);
    Verdict verdict = command_verdict(command.words, sink, command.here_doc);
    bool output_hidden = false;
    for (const shell::Redirect& redirect : command.redirects) {
      // Only standard output matters here: `cat a 2> err.txt` still shows the content of `a`.
      const bool output = redirect.fd == 1 || redirect.fd == -1;
      if (redirect.kind == shell::RedirectKind::write) {
        // These devices still show the output, so this check must come before `output_hidden` is
        // set.
        if (redirect.target.literal && listed(redirect.target.text, kStreamDevices)) continue;
        if (output) output_hidden = true;
        // Other devices, such as `/dev/null`, hide the output but are no edit: `cat a > /dev/null`
        // stays a look and loses its read of `a`.
        if (redirect.target.literal && is_device(redirect.target.text)) continue;
        sink.edit(redirect.target);
        verdict = Verdict::other;
      } else if (redirect.kind == shell::RedirectKind::read && verdict == Verdict::look) {
        // Input counts as read when the command is a look, as in `cat < a`. A program or test fed
        // from a file does not show that file.
        sink.read(redirect.target);
      }
    }
    // Runs after all redirections, so reads added by `<` are dropped too. In `cat a; cat a >
    // /dev/null` the first read of `a` lies before the mark and is kept.
    if (output_hidden) sink.drop_reads_from(reads_before);
    sink.verdict(verdict);
  }
}

}  // namespace kelto::sdk::effects
