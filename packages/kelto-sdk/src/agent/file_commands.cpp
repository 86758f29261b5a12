// Commands that show, search or change files: cat and its kin, grep, sed,
// awk, perl, jq, find, rm/mv/cp/…, patch, editors, formatters, archives,
// downloads, and SWE-agent's file commands.

#include <cstring>

#include "shell_effects.hpp"

namespace kelto::sdk::effects {
namespace {

// Commands whose file operands are shown. `with_value` are the short options
// that take a value; `plus_words` commands take `+N` words that are no file.
struct ShowCommand {
  std::string_view name;
  // Letters of options whose value may be the next word. In `head -n 5 a.txt` the n is listed for
  // head, so 5 counts as its value and just a.txt is an operand; a letter left out here would make
  // that value look like a file.
  std::string_view with_value;
  // Set for pagers and tail, where `less +G a.txt` or `tail +5 a.txt` puts a start position before
  // the file.
  bool plus_words = false;
};
constexpr ShowCommand kShowCommands[] = {
    {"cat", ""},         {"tac", "s"},           {"nl", "bdfhilnsvw"},
    {"head", "nc"},      {"tail", "ncs", true},  {"less", "bhjkopPtTxyz", true},
    {"more", "", true},  {"most", "", true},     {"bat", "lrHm"},
    {"batcat", "lrHm"},  {"xxd", "lscgon"},      {"od", "AjNStw"},
    {"hexdump", "nsef"}, {"strings", "ntTe"},    {"view", "c", true},
    {"sort", "ktoST"},   {"uniq", "fsw"},        {"cut", "bcdf"},
    {"fold", "w"},       {"fmt", "wgp"},         {"rev", ""},
    {"paste", "d"},      {"expand", "t"},        {"zcat", ""},
    {"base64", "w"},     {"pygmentize", "lfOoP"}};
// One list serves the whole table of show commands, so an entry added for one command applies to
// the others too.
constexpr std::string_view kShowLongValues[] = {"--lines", "--bytes", "--line-range", "--language",
                                                "--highlight-line"};

// Searches: `recursive` ones search directories by default.
struct Searcher {
  std::string_view name;
  std::string_view with_value;
  // The starting value in search_verdict; flags there can turn recursion on but not off.
  bool recursive;
};
// The letter r is listed as taking a value for rg, where -r gives a replacement text;
// search_verdict makes the matching exception when it tests for recursion.
constexpr Searcher kSearchers[] = {{"grep", "efABCmdD", false},   {"egrep", "efABCmdD", false},
                                   {"fgrep", "efABCmdD", false},  {"zgrep", "efABCmdD", false},
                                   {"rg", "efgtTmMjEABCr", true}, {"ag", "ABCGgmp", true},
                                   {"ack", "ABCgm", true}};
constexpr std::string_view kSearchLongValues[] = {
    "--regexp",      "--file",        "--after-context", "--before-context", "--context",
    "--max-count",   "--include",     "--exclude",       "--exclude-dir",    "--label",
    "--devices",     "--directories", "--binary-files",  "--glob",           "--iglob",
    "--type",        "--type-not",    "--max-columns",   "--threads",        "--encoding",
    "--replace",     "--sort",        "--sortr",         "--max-depth",      "--color",
    "--ignore-file", "--type-add"};

// Commands that remove, create or touch each operand.
struct OperandEditor {
  std::string_view name;
  std::string_view with_value;
};
// These commands change what each operand names. That is why mv is here and not among the copy
// commands: its sources disappear, so they are edits as much as its destination is.
constexpr OperandEditor kOperandEditors[] = {
    {"rm", ""},        {"rmdir", ""},     {"unlink", ""},     {"shred", "ns"},
    {"touch", "drt"},  {"mkdir", "m"},    {"truncate", "sr"}, {"mv", "tS"},
    {"dos2unix", "n"}, {"unix2dos", "n"}, {"sponge", ""},     {"srm", ""}};
// Of those, the ones that only remove.
constexpr std::string_view kRemovers[] = {"rm", "rmdir", "unlink", "shred", "srm"};
// Commands that write their last operand (or the -t directory).
struct CopyCommand {
  std::string_view name;
  std::string_view with_value;
};
// Here the sources stay as they were, so copy_verdict reports the destination and leaves the
// sources out.
constexpr CopyCommand kCopyCommands[] = {
    {"cp", "tS"}, {"ln", "tS"}, {"install", "tmogS"}, {"rsync", "eBfTM"}, {"scp", "iFoPcl"}};
// Commands that change a file's metadata, not its content.
constexpr std::string_view kMetadataCommands[] = {"chmod",  "chown",   "chgrp",
                                                  "chattr", "setfacl", "chcon"};
// Interactive editors: each edits the file it opens.
constexpr std::string_view kEditors[] = {"vi",   "vim",   "nvim", "ex",  "nano", "emacs",
                                         "pico", "micro", "ed",   "joe", "kak"};

// Formatters: `writes_with` lists the flags that make one write the files
// (none: it writes unless one of `checks` asks it only to check).
struct Formatter {
  std::string_view name;
  // Flags separated by spaces and tested one at a time through in_list; an empty list is what
  // formatter_verdict takes as writing by default.
  std::string_view writes_with;
  std::string_view checks;
};
constexpr Formatter kFormatters[] = {{"black", "", "--check --diff"},
                                     {"isort", "", "--check-only --check -c --diff"},
                                     {"rustfmt", "", "--check"},
                                     {"autopep8", "-i --in-place", ""},
                                     {"yapf", "-i --in-place", ""},
                                     {"autoflake", "-i --in-place", ""},
                                     {"gofmt", "-w", ""},
                                     {"goimports", "-w", ""},
                                     {"clang-format", "-i", ""},
                                     {"prettier", "--write -w", ""},
                                     {"eslint", "--fix", ""}};

// Compressors that replace each operand, unless told to write to stdout or
// only to list or test.
constexpr std::string_view kCompressors[] = {"gzip", "gunzip", "bzip2",  "bunzip2", "xz",
                                             "unxz", "zstd",   "unzstd", "lz4",     "compress"};

// SWE-agent's commands. Scrolling shows another stretch of the open file.
constexpr std::string_view kEditorLooks[] = {"goto",       "scroll_up", "scroll_down",
                                             "search_dir", "find_file", "set_cursors"};
// These act on the file opened by an earlier command, so their own arguments don't name it and the
// edit is reported without a name.
constexpr std::string_view kOpenFileEdits[] = {"edit", "insert", "append"};

// False for an empty text, so a word without characters doesn't pass as a number.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A value of an option as a name: a value with an expansion has lost its text.
Word value_word(std::string_view value) {
  // The second field is the word's literal mark: a non-empty value counts as a literal name, an
  // empty one does not.
  return Word{value, !value.empty()};
}

// Reports the operands as read in one pass. The verdict stays a look unless the command also has
// an output file, which sort names with -o and uniq with its second operand.
Verdict show_verdict(const ShowCommand& command, Args args, Sink& sink) {
  Options options(args, command.with_value, {}, kShowLongValues);
  bool first_operand = true;
  Verdict verdict = Verdict::look;
  while (options.next()) {
    // The loop goes on after this, so `sort -o out.txt a.txt` reports an edit of out.txt and a
    // read of a.txt, and returns other.
    if (command.name == "sort" && options.is('o')) {  // sort -o writes where it would show
      sink.edit(value_word(options.value()));
      verdict = Verdict::other;
    }
    const Word* operand = options.operand();
    if (operand == nullptr) continue;
    if (command.plus_words && operand->text.starts_with('+')) continue;
    // uniq's second operand is where it writes.
    if (command.name == "uniq" && !first_operand) {
      // For `uniq a.txt b.txt`, a.txt was reported as read on the previous round and b.txt is the
      // edit. The early return ends the walk, as uniq takes no third file.
      sink.edit(*operand);
      return Verdict::other;
    }
    first_operand = false;
    sink.read(*operand);
  }
  return verdict;
}

// Walks the arguments twice. A flag may follow the operands, as in `grep foo a.txt -l`, so whether
// the first operand is a pattern and whether content is shown at all must be settled before an
// operand is reported.
Verdict search_verdict(const Searcher& searcher, Args args, Sink& sink) {
  bool recursive = searcher.recursive;
  bool pattern_given = false;  // by -e or -f: every operand is then a file
  bool names_only = false;     // -l, -c, -q: names or counts, no content
  Options flags(args, searcher.with_value, {}, kSearchLongValues);
  while (flags.next()) {
    const char flag = flags.flag();
    // rg is left out because its -r takes a replacement text and it searches directories anyway.
    if (flag == 'r' && searcher.name != "rg") recursive = true;
    // grep spells recursion in several ways; `-d recurse` has the same effect as -r, while other
    // values of -d leave the setting alone.
    if (flag == 'R' || flags.is("--recursive") || flags.is("--dereference-recursive") ||
        ((flag == 'd' || flags.is("--directories")) && flags.value() == "recurse")) {
      recursive = true;
    }
    if (flag == 'e' || flag == 'f' || flags.is("--regexp") || flags.is("--file")) {
      pattern_given = true;
    }
    if (flag == 'g' && searcher.name != "rg") pattern_given = names_only = true;  // ag -g: lists
    if (flag == 'l' || flag == 'L' || flag == 'c' || flag == 'q' ||
        flags.is("--files-with-matches") || flags.is("--files-without-match") ||
        flags.is("--count") || flags.is("--count-matches") || flags.is("--quiet") ||
        flags.is("--silent")) {
      names_only = true;
    }
    if (flags.is("--files")) pattern_given = names_only = true;  // rg --files: lists
  }
  // File names or counts reveal no file content, so the command is still a look but no file is
  // reported as read.
  if (names_only) return Verdict::look;
  Options operands(args, searcher.with_value, {}, kSearchLongValues);
  bool pattern_seen = pattern_given;
  while (operands.next()) {
    const Word* operand = operands.operand();
    if (operand == nullptr) continue;
    // Without -e or -f the first operand is the pattern: in `grep foo a.txt`, foo is dropped here
    // and a.txt goes on to the sink.
    if (!pattern_seen) {
      pattern_seen = true;
      continue;
    }
    // A recursive search may be given directories, and a directory is not a file that was read.
    // Operands are then reported only if looks_like_file accepts them; a search that isn't
    // recursive takes them as they are.
    if (!recursive || looks_like_file(operand->text)) sink.read(*operand);
  }
  return Verdict::look;
}

// A file a script command (sed, awk) runs over: changed in place, or shown.
void script_file(const Word& file, bool in_place, Sink& sink) {
  if (in_place) {
    sink.edit(file);
  } else {
    sink.read(file);
  }
}

// A script command in place edits its files (the ones it names, or some it
// does not); otherwise it only shows them.
Verdict script_command_verdict(bool in_place, bool named, Sink& sink) {
  if (!in_place) return Verdict::look;
  // An edit with an empty name tells the sink that something changed though the command line
  // doesn't say what, as when xargs supplies the files. Other functions below use the same
  // convention.
  if (!named) sink.edit(std::string_view());
  return Verdict::other;
}

constexpr std::string_view kSedLongValues[] = {"--expression", "--file", "--line-length"};

// Two passes again: -i and -e can stand after the files, and both change how operands are
// understood, the first by turning reads into edits, the second by making the first operand a file
// instead of the script.
Verdict sed_verdict(Args args, Sink& sink) {
  bool in_place = false;
  bool script_given = false;
  // The i is passed apart from the options that take a value because its suffix is glued on, as in
  // `-i.bak`. A separate word after -i remains an operand, and the handling of the empty suffix
  // below depends on that.
  Options flags(args, "efl", "i", kSedLongValues);
  while (flags.next()) {
    if (flags.is('i') || flags.is("--in-place")) in_place = true;
    if (flags.is('e') || flags.is('f') || flags.is("--expression") || flags.is("--file")) {
      script_given = true;
    }
  }
  Options operands(args, "efl", "i", kSedLongValues);
  bool script_seen = script_given;
  bool bsd_suffix = in_place;  // sed -i '' 's/a/b/' f: the empty word is the backup suffix
  bool named = false;
  while (operands.next()) {
    const Word* operand = operands.operand();
    if (operand == nullptr) continue;
    // Trace of `sed -i '' 's/a/b/' f`: the empty word is dropped here, the next operand is taken
    // as the script, and f is edited. In `sed -i 's/a/b/' f` the first operand isn't empty, so it
    // goes straight to the script test.
    if (bsd_suffix && operand->text.empty() && !script_seen) {
      bsd_suffix = false;
      continue;
    }
    // The suffix can only be the first operand, so the chance for it ends with whichever operand
    // comes first.
    bsd_suffix = false;
    if (!script_seen) {
      script_seen = true;
      continue;
    }
    named = true;
    script_file(*operand, in_place, sink);
  }
  return script_command_verdict(in_place, named, sink);
}

// Like sed_verdict, a pass for flags and then one for operands, with the program text in the place
// of the script.
Verdict awk_verdict(Args args, Sink& sink) {
  bool program_given = false;
  bool in_place = false;
  Options flags(args, "fvFeiEl");
  while (flags.next()) {
    if (flags.is('f') || flags.is('e') || flags.is('E') || flags.is("--file") ||
        flags.is("--source")) {
      program_given = true;
    }
    // gawk edits in place by loading its inplace extension, so -i alone isn't enough: `-i inplace`
    // sets the flag, while including another library does not.
    if ((flags.is('i') || flags.is("--include")) && flags.value() == "inplace") in_place = true;
  }
  Options operands(args, "fvFeiEl");
  bool program_seen = program_given;
  bool named = false;
  while (operands.next()) {
    const Word* operand = operands.operand();
    if (operand == nullptr) continue;
    if (!program_seen) {
      program_seen = true;
      continue;
    }
    // awk takes an operand such as `x=1` as a variable to set, not as a file. In `awk '{print x}'
    // x=1 a.txt` just a.txt is reported.
    if (assignment(*operand)) continue;
    named = true;
    script_file(*operand, in_place, sink);
  }
  return script_command_verdict(in_place, named, sink);
}

// perl's options cluster with values glued on (-pi.bak -e, -MData::Dumper).
Verdict perl_verdict(Args args, Sink& sink) {
  // Reads the option clusters by hand up to the first operand. Trace of `perl -pi.bak -e 's/a/b/'
  // f`: p sets loop, i sets in_place and ends the word, e sets code_given and skips the code word,
  // and f is left as the operand to edit.
  bool in_place = false, loop = false, code_given = false;
  std::size_t index = 0;
  for (; index < args.size(); ++index) {
    const std::string_view text = args[index].text;
    if (text == "--") {
      ++index;
      break;
    }
    // A lone `-` is too short to be an option and means standard input, so it ends the options as
    // an ordinary word does.
    if (text.size() < 2 || text[0] != '-') break;
    for (std::size_t at = 1; at < text.size(); ++at) {
      const char c = text[at];
      if (c == 'i') {
        in_place = true;
        break;  // the rest is the backup suffix
      }
      if (c == 'n' || c == 'p') loop = true;
      if (c == 'e' || c == 'E') {
        code_given = true;
        // This steps onto the code word and the outer loop's increment then steps past it. When -e
        // is the last word, index ends up one beyond args.size().
        if (at + 1 == text.size()) ++index;  // the code is the next word
        break;
      }
      // Without this stop, the letters of a value would be read as flags: in `-MData::Dumper` the
      // p would set loop and the e would set code_given.
      if (std::strchr("MmIlF0xCdD", c) != nullptr) break;  // the rest is this option's value
    }
  }
  // Clamped because index can exceed the size after a trailing -e, and subspan requires an offset
  // within the span.
  Args operands = args.subspan(index < args.size() ? index : args.size());
  if (!code_given) {  // the first operand is the script
    // A script file can do anything, so without -i the result is other and its operands aren't
    // reported. With -i the script itself is dropped and the words after it are the files edited.
    if (operands.empty() || !in_place) return Verdict::other;
    operands = operands.subspan(1);
  }
  for (const Word& operand : operands) {
    if (in_place) {
      sink.edit(operand);
    } else if (loop) {
      sink.read(operand);
    }
  }
  if (in_place) {
    if (operands.empty()) sink.edit(std::string_view());
    return Verdict::other;
  }
  // With -n or -p the code runs over the lines of its files, which counts as showing them. Plain
  // -e code has no such reading, so it gives other, and its operands were not reported above.
  return loop ? Verdict::look : Verdict::other;
}

constexpr std::string_view kJqLongValues[] = {"--arg",     "--argjson", "--slurpfile",
                                              "--rawfile", "--indent",  "--from-file"};

// Of the operands, the leftover values of --arg and its kin go first, then the filter, and the
// rest are input files that are read.
Verdict jq_verdict(Args args, Sink& sink) {
  Options options(args, "fL", {}, kJqLongValues);
  bool filter_seen = false;
  int skip = 0;  // the second value of --arg NAME VALUE and its kin
  while (options.next()) {
    // The filter then comes from a file, so the first free operand is already an input.
    if (options.is('f') || options.is("--from-file")) filter_seen = true;
    if (options.is("--arg") || options.is("--argjson") || options.is("--slurpfile") ||
        options.is("--rawfile")) {
      // Options takes one value for --arg, so the second arrives as an operand. In `jq --arg n 1
      // .x f.json`, n is the option's value, 1 uses up the skip, .x is the filter and f.json is
      // read.
      ++skip;
    }
    const Word* operand = options.operand();
    if (operand == nullptr) continue;
    if (skip > 0) {
      --skip;
    } else if (!filter_seen) {
      filter_seen = true;
    } else {
      sink.read(*operand);
    }
  }
  return Verdict::look;
}

Verdict yq_verdict(Args args, Sink& sink) {
  // Looked up before the walk, so that -i works even when it stands after the files.
  bool in_place = has_word(args, "-i") || has_word(args, "--inplace");
  Options options(args, "IopP");
  bool expression_seen = false, first = true;
  while (options.next()) {
    const Word* operand = options.operand();
    if (operand == nullptr) continue;
    const std::string_view text = operand->text;
    // Tested on the first operand alone, so a later file that happens to be named `e` is still a
    // file. In `yq e .a f.yml`, e is the subcommand, .a the expression and f.yml the file.
    if (first && (text == "e" || text == "eval" || text == "ea" || text == "eval-all")) {
      first = false;
      continue;
    }
    first = false;
    if (!expression_seen) {
      expression_seen = true;
    } else if (in_place) {
      sink.edit(*operand);
    } else {
      sink.read(*operand);
    }
  }
  return in_place ? Verdict::other : Verdict::look;
}

// find looks, unless it deletes, writes a list to a file or runs a command
// on what it finds.
Verdict find_verdict(Args args, Sink& sink) {
  Verdict verdict = Verdict::look;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view text = args[i].text;
    if (text == "-delete") {
      // The files removed depend on what find matches at run time, so the edit has no name.
      sink.edit(std::string_view());
      verdict = Verdict::other;
    } else if (text == "-exec" || text == "-execdir" || text == "-ok" || text == "-okdir") {
      std::size_t end = i + 1;
      while (end < args.size() && args[end].text != ";" && args[end].text != "+") ++end;
      // The words between -exec and its `;` or `+` are judged as a command of their own. In `.
      // -exec rm {} ;` i is 1 and end is 4, so subspan(2, 2) passes `rm {}`. Whatever that command
      // reports goes into the same sink.
      const Verdict run = command_verdict(args.subspan(i + 1, end - i - 1), sink, {});
      // The verdict can only move from look to other, so a harmless second -exec doesn't hide what
      // an earlier one changed.
      if (run == Verdict::other) verdict = Verdict::other;
      // Continues after the terminator, so that the inner command's words aren't taken for find's
      // own actions. Without a terminator end is args.size() and the loop finishes.
      i = end;
    } else if ((text == "-fprint" || text == "-fprint0" || text == "-fls" || text == "-fprintf") &&
               i + 1 < args.size()) {
      // The increment consumes the file name, which keeps it from being examined as an action.
      sink.edit(args[++i]);
      verdict = Verdict::other;
    }
  }
  return verdict;
}

constexpr std::string_view kDiffLongValues[] = {"--label", "--exclude", "--exclude-from",
                                                "--ignore-matching-lines", "--unified"};

Verdict diff_verdict(Args args, Sink& sink) {
  bool recursive = false, brief = false;
  Options flags(args, "UCLxXIFSDW", {}, kDiffLongValues);
  while (flags.next()) {
    if (flags.is('r') || flags.is("--recursive")) recursive = true;
    if (flags.is('q') || flags.is("--brief")) brief = true;
  }
  // With -q diff says just whether files differ, so no content was shown.
  if (brief) return Verdict::look;
  Options operands(args, "UCLxXIFSDW", {}, kDiffLongValues);
  while (operands.next()) {
    const Word* operand = operands.operand();
    // As in search_verdict, a recursive run may name directories, so operands must look like files
    // to be reported. Otherwise both sides of the comparison count as read.
    if (operand != nullptr && (!recursive || looks_like_file(operand->text))) {
      sink.read(*operand);
    }
  }
  return Verdict::look;
}

// Reports each operand as an edit. For `mv a.txt b.txt` that means both names, since a.txt goes
// away and b.txt is written.
Verdict operand_edit_verdict(const OperandEditor& editor, Args args, Sink& sink) {
  Options options(args, editor.with_value);
  bool named = false;
  while (options.next()) {
    // The target directory of `mv -t dir a.txt` is an option's value and would not turn up among
    // the operands.
    if (editor.name == "mv" && options.is('t')) sink.edit(value_word(options.value()));
    if (options.operand() == nullptr) continue;
    named = true;
    sink.edit(*options.operand());
  }
  if (!named) sink.edit(std::string_view());
  return Verdict::other;
}

Verdict copy_verdict(const CopyCommand& command, Args args, Sink& sink) {
  // In this mode every operand is a directory to create, so the rule that the last one is the
  // destination doesn't hold and the case is dealt with first.
  if (command.name == "install" && has_word(args, "-d")) {  // install -d makes directories
    Options dirs(args, command.with_value);
    while (dirs.next()) {
      if (dirs.operand() != nullptr) sink.edit(*dirs.operand());
    }
    return Verdict::other;
  }
  Options options(args, command.with_value);
  // Kept across later calls of next(), so the words operand() points to must outlive the step that
  // returned them.
  const Word* last = nullptr;
  std::size_t count = 0;
  bool directory_given = false;
  while (options.next()) {
    if (options.is('t') || options.is("--target-directory")) {
      sink.edit(value_word(options.value()));
      directory_given = true;
    }
    if (options.operand() == nullptr) continue;
    last = options.operand();
    ++count;
  }
  // With -t the operands are all sources, and the directory was already reported in the loop.
  if (directory_given) return Verdict::other;
  // `cp a b dir` counts three and reports dir. A single operand is a source, as in `ln -s
  // ../lib/a.so`, where the link is made in the current directory and no destination is written
  // out, so the edit has no name.
  if (count >= 2) {
    sink.edit(*last);
  } else {
    sink.edit(std::string_view());
  }
  return Verdict::other;
}

Verdict tee_verdict(Args args, Sink& sink) {
  bool wrote = false;
  Options options(args, "");
  while (options.next()) {
    // The call must stand left of `||`: the other way round, once wrote is true the remaining
    // files would be skipped and not reported. The sink's answer also decides the verdict, so tee
    // is a look when no edit returned true.
    if (options.operand() != nullptr) wrote = sink.edit(*options.operand()) || wrote;
  }
  return wrote ? Verdict::other : Verdict::look;
}

Verdict dd_verdict(Args args, Sink& sink) {
  for (const Word& arg : args) {
    if (arg.text.starts_with("of=")) {
      // Drops the three characters of `of=`, so `of=disk.img` gives disk.img, and keeps the
      // argument's own literal mark. Without an of= argument dd writes to standard output and is a
      // look.
      sink.edit(Word{arg.text.substr(3), arg.literal});
      return Verdict::other;
    }
  }
  return Verdict::look;
}

constexpr std::string_view kPatchLongValues[] = {"--input", "--output",      "--directory",
                                                 "--strip", "--reject-file", "--backup"};

// Looks for the changed file in the order of certainty: an output option or file operand first,
// then the names in a here-document's diff, and last an edit without a name, as for `patch -p1 <
// fix.diff`.
Verdict patch_verdict(Args args, Sink& sink, std::string_view here_doc) {
  if (has_word(args, "--dry-run") || has_word(args, "--check")) return Verdict::look;
  Options options(args, "pidoBDFrVYzg", {}, kPatchLongValues);
  bool named = false;
  while (options.next()) {
    if (options.is('o') || options.is("--output")) {
      sink.edit(value_word(options.value()));
      named = true;
    }
    // Once something is named, further operands are passed over: `patch a.c fix.diff` edits a.c
    // and doesn't report fix.diff.
    if (options.operand() != nullptr && !named) {
      sink.edit(*options.operand());  // the file to patch; a second operand is the patch
      named = true;
    }
  }
  if (named) return Verdict::other;
  if (!here_doc.empty()) {
    diff_edits(here_doc, sink);
  } else {
    sink.edit(std::string_view());
  }
  return Verdict::other;
}

// Takes the first operand that isn't a `+` word, so `vim +12 a.c` gives a.c. Whether it is read or
// edited is decided after the loop, because -R may follow the file.
Verdict editor_verdict(Args args, Sink& sink) {
  Options options(args, "cSTuiwWp");
  bool read_only = false;
  const Word* file = nullptr;
  while (options.next()) {
    if (options.is('R')) read_only = true;
    const Word* operand = options.operand();
    if (operand != nullptr && file == nullptr && !operand->text.starts_with('+')) file = operand;
  }
  if (read_only) {
    if (file != nullptr) sink.read(*file);
    return Verdict::look;
  }
  if (file != nullptr) {
    sink.edit(*file);
  } else {
    sink.edit(std::string_view());
  }
  return Verdict::other;
}

Verdict formatter_verdict(const Formatter& formatter, Args args, Sink& sink) {
  // black starts at true and --check turns it off; gofmt starts at false and needs -w. Flags are
  // applied in the order given.
  bool writes = formatter.writes_with.empty();
  for (const Word& arg : args) {
    // Cuts a glued value so that the flag can be matched by name. Without a `=`, find returns npos
    // and substr keeps the whole word.
    const std::string_view flag = arg.text.substr(0, arg.text.find('='));
    if (!formatter.writes_with.empty() && in_list(formatter.writes_with, flag)) writes = true;
    if (in_list(formatter.checks, flag)) writes = false;
  }
  if (!writes) return Verdict::look;
  bool named = false;
  Options options(args, "");
  while (options.next()) {
    const Word* operand = options.operand();
    // A bare number is taken for an option's value, like the 100 in `black -l 100 a.py`, and not
    // for a file.
    if (operand == nullptr || all_digits(operand->text)) continue;
    sink.edit(*operand);
    named = true;
  }
  // Reached when a formatter that writes was given no file, so which files it changes isn't known
  // from the command line.
  if (!named) sink.edit(std::string_view());
  return Verdict::other;
}

Verdict ruff_verdict(Args args, Sink& sink) {
  Options options(args, "");
  const Word* sub = nullptr;
  while (options.next() && sub == nullptr) sub = options.operand();
  if (sub != nullptr && sub->text == "format") {
    static constexpr Formatter kRuffFormat{"ruff", "", "--check --diff"};
    return formatter_verdict(kRuffFormat, options.rest(), sink);
  }
  // The fixes land in whichever files have findings, so the edit is left unnamed even if paths
  // were given.
  if (has_word(args, "--fix")) {
    sink.edit(std::string_view());
    return Verdict::other;
  }
  return Verdict::look;
}

// Finds the mode and the archive name in one walk, then decides: listing is a look, extraction
// changes files the command line doesn't name, and creating or adding to an archive edits the
// archive.
Verdict tar_verdict(Args args, Sink& sink) {
  char mode = '\0';
  std::string_view archive;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view text = args[i].text;
    if (text.starts_with("--")) {
      if (text == "--extract" || text == "--get") mode = 'x';
      if (text == "--create") mode = 'c';
      if (text == "--list") mode = 't';
      if (text == "--append" || text == "--update") mode = 'r';
      if (text.starts_with("--file=")) archive = text.substr(7);
      continue;
    }
    // The first word may be a cluster without its dash: tar xzf a.tgz.
    if (!(text.starts_with('-') || i == 0)) continue;
    // Starts after the dash if there is one. For `tar xzf a.tgz`, x sets the mode, z is ignored,
    // and f as the last letter takes a.tgz from the next word. That word is then skipped by the
    // test above, being neither first nor dashed.
    for (std::size_t at = text.starts_with('-') ? 1 : 0; at < text.size(); ++at) {
      const char c = text[at];
      if (c == 'x' || c == 'c' || c == 't' || c == 'r' || c == 'u') mode = c;
      if (c == 'f') {
        // The rest of the word is the name, as in `-cfout.tar`. The break below keeps the letters
        // of that name from changing the mode.
        if (at + 1 < text.size()) {
          archive = text.substr(at + 1);
        } else if (i + 1 < args.size()) {
          archive = args[i + 1].text;
        }
        break;
      }
    }
  }
  switch (mode) {
    case 't': return Verdict::look;
    case 'x': sink.edit(std::string_view()); return Verdict::other;
    // No mode was recognised, so nothing is reported, but the command isn't taken for a look
    // either.
    case '\0': return Verdict::other;
    default: sink.edit(value_word(archive)); return Verdict::other;
  }
}

Verdict unzip_verdict(Args args, Sink& sink) {
  Options options(args, "dxP");
  while (options.next()) {
    const char flag = options.flag();
    // These list, test or print the archive instead of unpacking it; -p sends the content to
    // standard output.
    if (flag == 'l' || flag == 'v' || flag == 't' || flag == 'Z' || flag == 'p') {
      return Verdict::look;
    }
  }
  // The names of the files come from inside the archive, so the edit can't name them.
  sink.edit(std::string_view());
  return Verdict::other;
}

// By default `gzip a.txt` replaces a.txt with a.txt.gz, so the operand itself is reported as the
// edit. `gzip -c a.txt` leaves it in place and returns a look.
Verdict compressor_verdict(Args args, Sink& sink) {
  Options options(args, "SbB");
  bool named = false;
  while (options.next()) {
    const char flag = options.flag();
    if (flag == 'c' || flag == 'l' || flag == 't' || options.is("--stdout") ||
        options.is("--list") || options.is("--test")) {
      return Verdict::look;
    }
    if (options.operand() != nullptr) {
      sink.edit(*options.operand());
      named = true;
    }
  }
  if (!named) sink.edit(std::string_view());
  return Verdict::other;
}

constexpr std::string_view kCurlLongValues[] = {
    "--output",      "--data",        "--header",          "--request",    "--user-agent",
    "--url",         "--max-time",    "--connect-timeout", "--cookie",     "--cookie-jar",
    "--form",        "--user",        "--proxy",           "--write-out",  "--data-raw",
    "--data-binary", "--upload-file", "--retry",           "--output-dir", "--data-urlencode"};

// Returns other even when nothing is saved, so a plain request isn't a look. The sink hears just
// of files written with -o or -O.
Verdict curl_verdict(Args args, Sink& sink) {
  Options options(args, "AbcCdDeEFHKmoPQrTuUwxXyYz", {}, kCurlLongValues);
  while (options.next()) {
    // `-o -` means standard output, which is no file.
    if ((options.is('o') || options.is("--output")) && options.value() != "-") {
      sink.edit(value_word(options.value()));
    }
    // With -O the file name is derived from the URL; it isn't worked out here, so the edit has no
    // name.
    if (options.is('O') || options.is("--remote-name")) sink.edit(std::string_view());
  }
  return Verdict::other;
}

// Unlike curl, wget saves to a file by default, under a name taken from the URL. So no -O at all
// gives an edit without a name, `-O page.html` names it, and `-O -` gives no edit.
Verdict wget_verdict(Args args, Sink& sink) {
  Options options(args, "OoPaeiUtTwQ");
  bool to_stdout = false, named = false;
  while (options.next()) {
    if (options.is('O') || options.is("--output-document")) {
      if (options.value() == "-") {
        to_stdout = true;
      } else {
        sink.edit(value_word(options.value()));
        named = true;
      }
    }
  }
  if (!to_stdout && !named) sink.edit(std::string_view());
  return Verdict::other;
}

// Returns null when there is no operand, which callers must check. Pass the letters of options
// that take values, or such a value may be returned as the operand.
const Word* first_operand(Args args, std::string_view with_value = {}) {
  Options options(args, with_value);
  while (options.next()) {
    if (options.operand() != nullptr) return options.operand();
  }
  return nullptr;
}

// SWE-agent's editor: str_replace_editor view|create|str_replace|insert|undo_edit PATH.
Verdict str_replace_editor_verdict(Args args, Sink& sink) {
  Options options(args, "");
  const Word* sub = nullptr;
  const Word* path = nullptr;
  // The first operand is the subcommand and the second the path; the words after it, such as line
  // ranges or replacement text, are not files and are left alone.
  while (options.next() && path == nullptr) {
    if (options.operand() == nullptr) continue;
    if (sub == nullptr) {
      sub = options.operand();
    } else {
      path = options.operand();
    }
  }
  if (sub == nullptr) return Verdict::other;
  if (sub->text == "view") {
    if (path != nullptr) sink.read(*path);
    return Verdict::look;
  }
  // Everything but view counts as a change. A missing path is passed as an empty word, so the edit
  // is still reported.
  sink.edit(path != nullptr ? *path : Word{});
  return Verdict::other;
}

// Works for any table whose entries have a `name`; the array reference lets the size be deduced.
// The pointer refers into the table itself, and null means the name isn't listed.
template <typename Entry, std::size_t N>
const Entry* find_entry(std::string_view name, const Entry (&table)[N]) {
  for (const Entry& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

Verdict file_command_verdict(std::string_view name, Args args, Sink& sink,
                             std::string_view here_doc, bool& handled) {
  // Set first because nearly all paths below return directly; only falling through to the end
  // clears it. When handled is false, nothing was reported to the sink and the verdict carries no
  // finding about the command.
  handled = true;
  if (const auto* show = find_entry(name, kShowCommands)) return show_verdict(*show, args, sink);
  if (const auto* searcher = find_entry(name, kSearchers)) {
    return search_verdict(*searcher, args, sink);
  }
  if (const auto* editor = find_entry(name, kOperandEditors)) {
    // The sink may already hold edits from earlier commands, so the count is taken before the call
    // to tell the new ones apart.
    const std::size_t before = sink.out().edits.size();
    const Verdict verdict = operand_edit_verdict(*editor, args, sink);
    // Reached only for names in kOperandEditors, so a remover must be listed in both tables.
    if (listed(name, kRemovers)) {
      std::vector<std::string>& edits = sink.out().edits;
      // Copies the edits just added to reverts as well. If there were 3 before and `rm a b` added
      // 2, the entries at index 3 and 4 are copied and the first three are not.
      sink.out().reverts.insert(sink.out().reverts.end(), edits.begin() + long(before),
                                edits.end());
    }
    return verdict;
  }
  if (const auto* copy = find_entry(name, kCopyCommands)) return copy_verdict(*copy, args, sink);
  if (const auto* formatter = find_entry(name, kFormatters)) {
    return formatter_verdict(*formatter, args, sink);
  }
  if (name == "sed" || name == "gsed") return sed_verdict(args, sink);
  if (name == "awk" || name == "gawk" || name == "mawk" || name == "nawk") {
    return awk_verdict(args, sink);
  }
  if (name == "perl") return perl_verdict(args, sink);
  if (name == "jq") return jq_verdict(args, sink);
  if (name == "yq") return yq_verdict(args, sink);
  if (name == "find") return find_verdict(args, sink);
  if (name == "diff" || name == "colordiff") return diff_verdict(args, sink);
  if (name == "tee") return tee_verdict(args, sink);
  if (name == "dd") return dd_verdict(args, sink);
  if (name == "patch") return patch_verdict(args, sink, here_doc);
  if (name == "apply_patch" || name == "applypatch") {
    const Word* text = first_operand(args);
    // A here-document takes precedence over a patch given as an argument; with neither, an empty
    // text is passed on.
    patch_edits(!here_doc.empty() ? here_doc : text != nullptr ? text->text : "", sink);
    return Verdict::other;
  }
  if (listed(name, kEditors)) return editor_verdict(args, sink);
  if (listed(name, kMetadataCommands)) {
    // Reported as a change of state and not as an edit, so the files named don't count as edited.
    sink.state();
    return Verdict::other;
  }
  if (name == "ruff") return ruff_verdict(args, sink);
  if (name == "tar") return tar_verdict(args, sink);
  if (name == "unzip") return unzip_verdict(args, sink);
  if (name == "zipinfo") return Verdict::look;
  if (name == "zip") {
    // zip writes its first operand: in `zip -r out.zip src` that is out.zip, and src is a source
    // that isn't reported.
    const Word* archive = first_operand(args, "bnstxiP");
    sink.edit(archive != nullptr ? *archive : Word{});
    return Verdict::other;
  }
  if (listed(name, kCompressors)) return compressor_verdict(args, sink);
  if (name == "curl") return curl_verdict(args, sink);
  if (name == "wget") return wget_verdict(args, sink);

  // SWE-agent's file commands.
  if (name == "open" || name == "filemap") {
    if (const Word* file = first_operand(args)) sink.read(*file);
    return Verdict::look;
  }
  if (name == "search_file") {
    Options options(args, "");
    int seen = 0;
    while (options.next()) {
      // The first operand is the search term and the second the file. The counter advances on
      // operands only, since `&&` skips it for options. If just a term is given, no read is
      // reported.
      if (options.operand() != nullptr && ++seen == 2) sink.read(*options.operand());
    }
    return Verdict::look;
  }
  if (listed(name, kEditorLooks)) return Verdict::look;
  if (name == "create") {
    const Word* file = first_operand(args);
    sink.edit(file != nullptr ? *file : Word{});
    return Verdict::other;
  }
  if (listed(name, kOpenFileEdits)) {
    sink.edit(std::string_view());
    return Verdict::other;
  }
  if (name == "submit") {
    // Ends the work without touching a file, so the sink gets its own signal instead of an edit.
    sink.finish();
    return Verdict::other;
  }
  if (name == "str_replace_editor") return str_replace_editor_verdict(args, sink);
  handled = false;
  return Verdict::other;
}

}  // namespace kelto::sdk::effects
