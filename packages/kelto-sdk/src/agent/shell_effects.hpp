#pragma once

// The pieces that turn the simple commands of a shell line into ToolEffects:
// where effects are gathered, how options are told from operands, and the
// verdicts of the command families (each in its own file).

#include <span>
#include <string_view>

#include "kelto/sdk/tool_effects.hpp"
#include "shell_commands.hpp"

namespace kelto::sdk::effects {

using shell::Word;
using Args = std::span<const Word>;

// What one simple command is, for ToolEffects::only_reads: a look reads or
// lists, neutral commands (cd, export, true) neither look nor act, anything
// else (an edit, a test, a script, an unknown program) is other.
enum class Verdict { neutral, look, other };

// Gathers the effects of the commands of a call, without duplicates.
class Sink {
 public:
  explicit Sink(ToolEffects& out, int depth = 0) : out_(out), depth_(depth) {}

  // A read of a word that names no fixed file is dropped.
  void read(const Word& name);
  void read(std::string_view name);
  // An edit of a word that names no fixed file, of "." or of nothing is "".
  // Devices (/dev/null, /dev/stderr, …) are no files: false for them.
  bool edit(const Word& name);
  bool edit(std::string_view name);
  // An edit that puts back what the repository holds.
  void revert(const Word& name);
  void tests() { out_.runs_tests = true; }
  void state() { out_.changes_state = true; }
  void finish() { out_.finishes = true; }
  void runs() { out_.runs_code = true; }
  // Takes the looks and acts of a nested line (bash -c) that shares this sink's effects.
  void absorb(const Sink& nested);

  // Records what a command was, for only_reads.
  void verdict(Verdict verdict);
  bool looked() const { return looked_; }
  bool acted() const { return acted_; }

  std::size_t read_count() const { return out_.reads.size(); }
  void drop_reads_from(std::size_t count) {
    out_.reads.resize(count);
    out_.read_by.resize(count);
  }
  // The simple command the reads that follow come from.
  void reading_with(std::string_view command) { command_ = command; }
  int depth() const { return depth_; }
  ToolEffects& out() { return out_; }

  // Commands inside commands (find -exec, uv run, npx) nest no deeper than
  // this, so no line can exhaust the stack.
  static constexpr int kMaxNestedCommands = 8;
  int nested_commands = 0;

 private:
  ToolEffects& out_;
  std::string_view command_;
  int depth_;
  bool looked_ = false;
  bool acted_ = false;
};

// Walks a command's arguments, telling options from operands. `with_value`
// lists the short options that take a value, attached (`-n5`) or in the next
// word (`-n 5`); `attached_value` those whose value can only be attached
// (`sed -i.bak`). A long option takes its value after '=' or, when listed in
// `long_with_value`, in the next word. `--` ends the options; so does the
// first operand when `options_first` is set.
class Options {
 public:
  Options(Args args, std::string_view with_value, std::string_view attached_value = {},
          std::span<const std::string_view> long_with_value = {}, bool options_first = false);

  bool next();  // false at the end

  char flag() const { return flag_; }                   // the short option, '#' for -20
  std::string_view long_name() const { return long_; }  // "--name", without its value
  std::string_view value() const { return value_; }
  const Word* operand() const { return operand_; }
  bool is(char flag) const { return flag_ == flag; }
  bool is(std::string_view long_name) const { return long_ == long_name; }
  // The words after the current one.
  Args rest() const { return args_.subspan(index_ < args_.size() ? index_ : args_.size()); }

 private:
  bool short_option();

  Args args_;
  std::string_view with_value_, attached_value_;
  std::span<const std::string_view> long_with_value_;
  bool options_first_;
  std::size_t index_ = 0;
  std::size_t cluster_ = 0;  // position in a cluster of short options, 0 outside one
  bool ended_ = false;
  char flag_ = '\0';
  std::string_view long_, value_;
  const Word* operand_ = nullptr;
};

template <std::size_t N>
bool listed(std::string_view name, const std::string_view (&names)[N]) {
  for (std::string_view entry : names) {
    if (name == entry) return true;
  }
  return false;
}

// Lines nest (bash -c "…", eval) no deeper than this.
constexpr int kMaxNestedLines = 4;

std::string_view base_name(std::string_view path);

// A space-separated list holds the word.
bool in_list(std::string_view list, std::string_view word);
// NAME=value: an assignment, before a command or as an awk operand.
bool assignment(const Word& word);
// An echoed word that says the agent is done (see tool_effects.hpp).
bool finish_sentinel(std::string_view word);
// The path's last name has an extension ("src/a.py", "x.txt"): a file,
// where the name could also be a directory or a branch.
bool looks_like_file(std::string_view path);
// A make target, npm script or gradle task that runs tests: "test", "check",
// "test:unit", "unit-tests", "integrationTest".
bool test_target(std::string_view name);
// The arguments ask a test runner to list, describe or build, not to run.
bool lists_without_running(Args args);
bool has_word(Args args, std::string_view word);

// The verdict of one simple command, its prefixes (assignments, sudo, env,
// timeout, …) already taken off. Every family adds its effects to the sink.
Verdict command_verdict(Args words, Sink& sink, std::string_view here_doc);

// Families, by file. A family returns handled = false for a first word that
// is none of its commands.
Verdict file_command_verdict(std::string_view name, Args args, Sink& sink,
                             std::string_view here_doc, bool& handled);  // file_commands.cpp
Verdict script_verdict(const Word& script, Args args, Sink& sink);       // interpreter_effects.cpp
// A script that runs a project's tests: runtests.py, run_tests.sh, bin/test.
bool test_script(std::string_view path);
Verdict python_verdict(Args args, Sink& sink);
// node, ruby, php, … with the interpreter's name as the first word.
Verdict interpreter_verdict(Args words, Sink& sink, bool& handled);
Verdict shell_verdict(Args args, Sink& sink, std::string_view here_doc);
Verdict coverage_verdict(Args args, Sink& sink);
Verdict git_verdict(Args args, Sink& sink, std::string_view here_doc);  // git_effects.cpp
// Package managers, builds and test runners (build_tool_effects.cpp).
Verdict build_tool_verdict(std::string_view name, Args args, Sink& sink, bool& handled);
Verdict test_runner_verdict(Args args, Sink& sink);
// pytest, jest, phpunit, …: programs that run a test suite.
bool test_runner_name(std::string_view name);
Verdict pip_verdict(Args args, Sink& sink);
Verdict django_verdict(Args args, Sink& sink);

// The files an apply_patch envelope (patch_effects.cpp) ("*** Update File: path") or a unified
// diff ("+++ b/path") changes; "" when it names none.
void patch_edits(std::string_view patch, Sink& sink);
void diff_edits(std::string_view diff, Sink& sink);

// The effects of a whole command line, nested (bash -c) lines included.
void add_line_effects(std::string_view line, Sink& sink);

}  // namespace kelto::sdk::effects
