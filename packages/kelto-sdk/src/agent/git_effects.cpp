// git: its subcommands look, change the repository's state, or change the
// files of the working tree.

#include "shell_effects.hpp"

namespace kelto::sdk::effects {
namespace {

// These count as a look whatever operands follow. The two dashed entries also stop the loop over
// global options in git_verdict, which would otherwise step past them.
constexpr std::string_view kLooks[] = {
    "status",        "diff",       "log",          "show",        "grep",         "ls-files",
    "ls-tree",       "rev-parse",  "describe",     "shortlog",    "cat-file",     "whatchanged",
    "name-rev",      "merge-base", "for-each-ref", "show-ref",    "check-ignore", "check-attr",
    "count-objects", "var",        "help",         "version",     "range-diff",   "diff-tree",
    "diff-files",    "diff-index", "rev-list",     "show-branch", "cherry",       "ls-remote",
    "fsck",          "reflog",     "--version",    "--help"};
// Subcommands that change the repository, not the files of the working tree.
constexpr std::string_view kStateChanges[] = {
    "add",    "commit",  "fetch",        "init",  "notes",        "update-index",    "gc",
    "bisect", "push",    "submodule",    "lfs",   "update-ref",   "sparse-checkout", "prune",
    "repack", "replace", "symbolic-ref", "clone", "format-patch", "remote",          "branch",
    "tag",    "config",  "worktree",     "stage"};
// Subcommands whose forms without these flags or operands only list.
constexpr std::string_view kListingForms[] = {"remote", "branch", "tag", "config", "worktree"};
// The list mixes flags with second-level words such as get-url and list, because
// listing_form_verdict compares whole words and does not care which kind it meets.
constexpr std::string_view kListingFlags[] = {"-v",
                                              "-vv",
                                              "-a",
                                              "-r",
                                              "-l",
                                              "--list",
                                              "--show-current",
                                              "--get",
                                              "--get-all",
                                              "--get-regexp",
                                              "--show-origin",
                                              "show",
                                              "get-url",
                                              "list",
                                              "--contains",
                                              "--merged",
                                              "--no-merged",
                                              "-n"};
// Subcommands that rewrite the files of the working tree, which ones the
// command does not name.
constexpr std::string_view kTreeRewrites[] = {"am",          "pull",   "merge", "rebase",
                                              "cherry-pick", "revert", "stash", "switch"};
// Their value is a separate word, so git_verdict steps over two words. The joined form --git-dir=x
// matches no entry here and counts as one.
constexpr std::string_view kGlobalValueOptions[] = {"-C",          "-c",          "--git-dir",
                                                    "--work-tree", "--namespace", "--exec-path"};

// A branch, tag or revision rather than a path: git checkout main, HEAD~1.
bool names_a_revision(std::string_view text) {
  // Text with a slash is taken for a path, and "." is the current directory, so neither is a
  // revision.
  return !looks_like_file(text) && text != "." && text.find('/') == std::string_view::npos;
}

// A listing flag decides at once, wherever it stands. Without one, an operand means a change: git
// branch alone is a look, while git branch -d old has the operand old and records a state change.
Verdict listing_form_verdict(Args args, Sink& sink) {
  bool operands = false;
  for (const Word& arg : args) {
    if (listed(arg.text, kListingFlags)) return Verdict::look;
    if (!arg.text.starts_with('-')) operands = true;
  }
  if (!operands) return Verdict::look;
  sink.state();
  return Verdict::other;
}

// git checkout [REV] [--] [PATHS]: the paths, or every file when it switches branch.
Verdict checkout_verdict(Args args, Sink& sink) {
  // Recorded before the words are read, since every form of checkout handled below counts as a
  // repository change.
  sink.state();
  bool new_branch = false, dashes = false;
  std::size_t first_path = 0;  // among the operands
  // Holds positions in args rather than the words themselves, and the loop stops once its 64 slots
  // are full, so the write below stays in bounds.
  std::size_t operands[64];
  std::size_t count = 0;
  for (std::size_t i = 0; i < args.size() && count < std::size(operands); ++i) {
    const std::string_view text = args[i].text;
    if (!dashes && text == "--") {
      dashes = true;
      // Operands before -- are not paths. In git checkout main -- a.c, main is operand 0 and
      // first_path becomes 1, so only a.c is reverted.
      first_path = count;
    } else if (!dashes && text.starts_with('-') && text.size() > 1) {
      if (text == "-b" || text == "-B" || text == "--orphan") {
        new_branch = true;
        // Without this skip the branch name would be counted as an operand and could be taken for
        // a path.
        ++i;  // the new branch's name
      }
    } else {
      operands[count++] = i;
    }
  }
  if (!dashes) {
    // Without --, a new branch's operand is its start; otherwise the first
    // operand is a revision when it does not look like a path.
    first_path = new_branch                                                ? count
                 : (count > 0 && names_a_revision(args[operands[0]].text)) ? 1
                                                                           : 0;
  }
  // Naming a path makes checkout overwrite that file, so each one is a revert and not a plain
  // edit.
  for (std::size_t k = first_path; k < count; ++k) sink.revert(args[operands[k]]);
  // No paths are left and no branch is being created, so files may change without being named. git
  // checkout -b topic main skips topic, puts first_path past main and records neither a revert nor
  // an edit.
  if (first_path >= count && !new_branch) sink.edit(std::string_view());  // a branch switch
  return Verdict::other;
}

// git restore [-s REV] [--staged] [--worktree] PATHS.
Verdict restore_verdict(Args args, Sink& sink) {
  sink.state();
  bool staged = false, worktree = false, named = false;
  // The s option takes a value, which keeps the revision in -s HEAD~1 from being read as a path.
  Options options(args, "s", {}, {}, false);
  while (options.next()) {
    if (options.is('S') || options.is("--staged")) staged = true;
    if (options.is('W') || options.is("--worktree")) worktree = true;
    if (options.operand() != nullptr) {
      // With --staged alone the files on disk stay as they are, so the operand is no revert.
      // Adding --worktree brings the files back in.
      if (staged && !worktree) continue;
      sink.revert(*options.operand());
      named = true;
    }
  }
  if (staged && !worktree) return Verdict::other;  // only the index
  // No path was given as an operand, so the edit is recorded without one.
  if (!named) sink.edit(std::string_view());
  return Verdict::other;
}

// The three modes tested here can rewrite tracked files. Other resets move HEAD or the index and
// are recorded as a state change only.
Verdict reset_verdict(Args args, Sink& sink) {
  sink.state();
  if (has_word(args, "--hard") || has_word(args, "--merge") || has_word(args, "--keep")) {
    sink.edit(std::string_view());
  }
  return Verdict::other;
}

Verdict apply_verdict(Args args, Sink& sink, std::string_view here_doc) {
  bool applies = has_word(args, "--apply");
  // These flags make git apply report on the patch without applying it, unless --apply is given as
  // well.
  for (std::string_view flag : {"--check", "--stat", "--numstat", "--summary"}) {
    if (has_word(args, flag) && !applies) return Verdict::look;
  }
  sink.state();
  if (has_word(args, "--cached")) return Verdict::other;  // the index alone
  // A here-doc holds the patch text, so diff_edits can take the paths from its headers. A patch
  // that comes any other way is not opened, and the edit has no path.
  if (!here_doc.empty()) {
    diff_edits(here_doc, sink);
  } else {
    sink.edit(std::string_view());
  }
  return Verdict::other;
}

// git rm, git mv: the operands; rm --cached leaves the files.
Verdict remove_verdict(bool move, Args args, Sink& sink) {
  sink.state();
  // Only rm has this exception, so the flag is not looked for when moving.
  if (!move && has_word(args, "--cached")) return Verdict::other;
  Options options(args, "");
  bool named = false;
  while (options.next()) {
    if (options.operand() != nullptr) {
      // For a move this covers the source and the destination alike, since both change on disk.
      sink.edit(*options.operand());
      named = true;
    }
  }
  if (!named) sink.edit(std::string_view());
  return Verdict::other;
}

// A revision may come before the file, so the last operand wins: git blame HEAD~2 a.c reads a.c.
// Options L and S take values, which keeps a line range from being mistaken for the file.
Verdict blame_verdict(Args args, Sink& sink) {
  Options options(args, "LS");
  const Word* last = nullptr;
  while (options.next()) {
    if (options.operand() != nullptr) last = options.operand();
  }
  if (last != nullptr) sink.read(*last);
  return Verdict::look;
}

Verdict stash_verdict(Args args, Sink& sink) {
  if (!args.empty() && (args[0].text == "list" || args[0].text == "show")) return Verdict::look;
  sink.state();
  // Dropping entries touches only the stash, whereas the remaining forms, bare git stash included,
  // can change files.
  if (!args.empty() && (args[0].text == "drop" || args[0].text == "clear")) {
    return Verdict::other;
  }
  sink.edit(std::string_view());
  return Verdict::other;
}

}  // namespace

// Finds the subcommand behind the global options and hands the words after it to the matching
// helper. In git -C sub log the loop steps from 0 to 2 and log is the subcommand.
Verdict git_verdict(Args args, Sink& sink, std::string_view here_doc) {
  std::size_t index = 0;
  while (index < args.size() && args[index].text.starts_with('-') &&
         !listed(args[index].text, kLooks)) {
    index += listed(args[index].text, kGlobalValueOptions) ? 2 : 1;
  }
  // Also reached when a value option comes last: git -C moves index to 2 with one word present,
  // and this test keeps the access below in range.
  if (index >= args.size()) return Verdict::look;
  const std::string_view sub = args[index].text;
  const Args rest = args.subspan(index + 1);
  if (sub == "blame" || sub == "annotate") return blame_verdict(rest, sink);
  if (listed(sub, kLooks)) return Verdict::look;
  if (listed(sub, kListingForms)) return listing_form_verdict(rest, sink);
  if (sub == "checkout") return checkout_verdict(rest, sink);
  if (sub == "restore") return restore_verdict(rest, sink);
  if (sub == "reset") return reset_verdict(rest, sink);
  if (sub == "apply") return apply_verdict(rest, sink, here_doc);
  if (sub == "rm" || sub == "mv") return remove_verdict(sub == "mv", rest, sink);
  if (sub == "stash") return stash_verdict(rest, sink);
  if (sub == "clean") {
    if (has_word(rest, "-n") || has_word(rest, "--dry-run")) return Verdict::look;
    sink.edit(std::string_view());
    return Verdict::other;
  }
  if (sub == "switch") {
    sink.state();
    // Creating a branch is recorded as a state change alone. Moving to an existing one can also
    // replace files.
    if (!has_word(rest, "-c") && !has_word(rest, "-C") && !has_word(rest, "--create")) {
      sink.edit(std::string_view());
    }
    return Verdict::other;
  }
  if (listed(sub, kTreeRewrites)) {
    sink.edit(std::string_view());
    return Verdict::other;
  }
  if (listed(sub, kStateChanges)) {
    sink.state();
    return Verdict::other;
  }
  // An unlisted subcommand, such as an alias, records nothing in the sink.
  return Verdict::other;
}

}  // namespace kelto::sdk::effects
