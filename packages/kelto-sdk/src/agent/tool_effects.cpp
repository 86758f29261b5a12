/*
 * Works out what one tool call or one shell command line did: which files it read or edited, and
 * whether it changed state, finished the task or only looked. tool_effects lower-cases the tool's
 * name, tries the name tables in a fixed order and passes the arguments to the matching helper.
 * Shell tools, and tools named after a command, end in command_effects, which leaves the parsing
 * to the effects helpers and then decides only_reads. An edit whose file is not named is recorded
 * as an empty string, so it still counts as an edit.
 */
#include "kelto/sdk/tool_effects.hpp"

#include "kelto/sdk/text.hpp"
#include "shell_effects.hpp"

namespace kelto::sdk {
namespace {

using effects::listed;

// Entries here and in the other tool tables must be lower case, because tool_effects lower-cases
// the name before it looks it up.
constexpr std::string_view kFinishTools[] = {
    "submit",        "finish",       "task_complete", "attempt_completion",
    "complete_task", "final_answer", "task_done"};
// Tools that run a shell command line; "local_shell…" names too.
constexpr std::string_view kShellTools[] = {"bash",
                                            "sh",
                                            "zsh",
                                            "shell",
                                            "run_shell_command",
                                            "execute_command",
                                            "terminal",
                                            "run_terminal_cmd",
                                            "exec_command",
                                            "run_command",
                                            "execute_bash",
                                            "execute_shell",
                                            "run_bash",
                                            "shell_command",
                                            "container.exec",
                                            "run_in_terminal",
                                            "bash_command"};
// Tried in this order: the first one that holds a string or a list is the command, and one of
// another type is passed over.
constexpr std::string_view kCommandArguments[] = {"command", "cmd", "script", "code"};
constexpr std::string_view kShellNames[] = {"bash", "sh",        "zsh",     "dash",
                                            "ksh",  "/bin/bash", "/bin/sh", "/usr/bin/bash"};

// A path given to one of these counts as a file read. For the tools of the next table it does not:
// a grep with path "src" reads no named file.
constexpr std::string_view kReadTools[] = {"read",         "read_file", "readfile", "view",
                                           "view_file",    "open_file", "open",     "file_read",
                                           "notebookread", "fs_read",   "cat",      "search_file"};
// Tools that list or search without showing a named file.
constexpr std::string_view kLookTools[] = {"grep",
                                           "glob",
                                           "ls",
                                           "list_dir",
                                           "list_directory",
                                           "list_files",
                                           "search_files",
                                           "file_search",
                                           "codebase_search",
                                           "find_file",
                                           "search_dir",
                                           "find",
                                           "search",
                                           "goto",
                                           "scroll_up",
                                           "scroll_down",
                                           "grep_search",
                                           "find_by_name",
                                           "list_code_definition_names"};
// Tools that create or overwrite a file, and tools that change some of one.
constexpr std::string_view kWriteTools[] = {"write", "write_file", "create_file", "write_to_file",
                                            "create"};
constexpr std::string_view kEditTools[] = {
    "edit",        "multiedit", "edit_file", "notebookedit",    "search_replace", "replace",
    "str_replace", "insert",    "append",    "replace_in_file", "edit_notebook"};
constexpr std::string_view kPatchTools[] = {"apply_patch", "applypatch"};
constexpr std::string_view kPatchArguments[] = {"input", "patch",   "content",
                                                "diff",  "command", "args"};
// Editor tools that view or change a file, as their "command" says.
constexpr std::string_view kEditorTools[] = {"str_replace_editor", "str_replace_based_edit_tool",
                                             "text_editor"};
constexpr std::string_view kEditorChanges[] = {"create",    "str_replace", "insert",
                                               "undo_edit", "write",       "append"};

// Arguments that name the file a tool works on, most common first.
constexpr std::string_view kPathArguments[] = {"file_path",     "path",        "filename",
                                               "file",          "target_file", "notebook_path",
                                               "absolute_path", "filepath"};

// SWE-agent's edits carry their text on the lines after the command.
constexpr std::string_view kTextEditCommands[] = {"edit", "insert", "append"};

// The pointer leads into args, so it must not be used once args has changed or gone. Null covers
// arguments that are no object, a missing key and a value that is no string.
const std::string* text_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

const std::string* path_argument(const nlohmann::json& args) {
  for (std::string_view key : kPathArguments) {
    const std::string* path = text_argument(args, key);
    // An empty value is skipped so that a later key can still name the file: {"file_path": "",
    // "path": "a.py"} gives a.py.
    if (path != nullptr && !path->empty()) return path;
  }
  return nullptr;
}

bool shell_tool(std::string_view name) {
  return listed(name, kShellTools) || name.starts_with("local_shell");
}

// A word of a command given as a list, quoted for the shell.
void append_quoted(std::string& line, std::string_view word) {
  line += '\'';
  for (char c : word) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quoted part is closed, an escaped
      // quote added and a new part opened: it's becomes 'it'\''s'.
      line += "'\\''";
    } else {
      line += c;
    }
  }
  line += '\'';
}

// ["bash", "-lc", "…"] runs its last item; any other list is one command's words.
std::string list_command(const nlohmann::json& items) {
  std::vector<std::string_view> words;
  for (const nlohmann::json& item : items) {
    // One item that is no string makes the whole list unusable, and the caller gets an empty
    // command.
    if (!item.is_string()) return {};
    words.push_back(item.get_ref<const std::string&>());
  }
  // Three words are needed: a shell, its option and the script. The script is returned unquoted so
  // that its own pipes and redirections get parsed: ["bash", "-lc", "cat a.py | head"] gives cat
  // a.py | head.
  if (words.size() >= 3 && listed(words[0], kShellNames) && words[1].starts_with('-') &&
      words[1].find('c') != std::string_view::npos) {
    return std::string(words.back());
  }
  std::string line;
  // Quoting keeps each item one word when the line is parsed again: ["cat", "my file.py"] becomes
  // 'cat' 'my file.py', which names one file and not two.
  for (std::string_view word : words) {
    if (!line.empty()) line += ' ';
    append_quoted(line, word);
  }
  return line;
}

ToolEffects shell_tool_effects(const nlohmann::json& args) {
  if (args.is_string()) return command_effects(args.get_ref<const std::string&>());
  if (!args.is_object()) return {};
  for (std::string_view key : kCommandArguments) {
    const auto found = args.find(key);
    if (found == args.end()) continue;
    if (found->is_string()) return command_effects(found->get_ref<const std::string&>());
    if (found->is_array()) return command_effects(list_command(*found));
  }
  return {};
}

// A command that is neither "view" nor a listed change yields no effects, and so does a missing
// one.
ToolEffects editor_effects(const nlohmann::json& args) {
  ToolEffects effects;
  const std::string* command = text_argument(args, "command");
  if (command == nullptr) return effects;
  const std::string* path = path_argument(args);
  if (*command == "view") {
    if (path != nullptr) {
      effects.reads.push_back(*path);
      effects.read_by.emplace_back("view");
    }
    effects.only_reads = true;
  } else if (listed(*command, kEditorChanges)) {
    effects.edits.push_back(path != nullptr ? *path : std::string());
    effects.changes_state = true;
  }
  return effects;
}

ToolEffects patch_tool_effects(const nlohmann::json& args) {
  ToolEffects effects;
  // The sink is tied to effects, so what patch_edits finds there lands in the returned value.
  effects::Sink sink(effects);
  std::string_view patch;
  if (args.is_string()) {
    patch = args.get_ref<const std::string&>();
  } else {
    for (std::string_view key : kPatchArguments) {
      if (const std::string* text = text_argument(args, key)) {
        patch = *text;
        break;
      }
    }
  }
  effects::patch_edits(patch, sink);
  return effects;
}

// SWE-agent sends its commands as a tool named by the command's first word,
// with the rest of the line in "args" (or nothing).
const std::string* command_rest(const nlohmann::json& args, bool& is_command) {
  // Static, because the caller goes on using the returned pointer after this function has ended.
  static const std::string kEmpty;
  is_command = true;
  if (args.is_null() || (args.is_object() && args.empty())) return &kEmpty;
  // "args" has to be the sole member: {"args": "100"} is the rest of a command line, but "args"
  // beside another key is not.
  if (args.is_object() && args.size() == 1) {
    if (const std::string* rest = text_argument(args, "args")) return rest;
  }
  is_command = false;
  return nullptr;
}

}  // namespace

ToolEffects command_effects(std::string_view command) {
  ToolEffects effects;
  std::string_view line = command;
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\n')) {
    line.remove_prefix(1);
  }
  const std::size_t word_end = line.find_first_of(" \t\n");
  // This has to come before the parser, which would take the new text for commands: "edit 1:5\nrm
  // -rf x" is one edit of an unnamed file, not a deletion of x.
  if (word_end != std::string_view::npos && listed(line.substr(0, word_end), kTextEditCommands)) {
    effects.edits.emplace_back();
    effects.changes_state = true;
    return effects;
  }
  effects::Sink sink(effects);
  effects::add_line_effects(line, sink);
  // Decided last, since one command that acts spoils it for the whole line: "cat a.py" only reads,
  // "cat a.py && rm b.py" does not. A line that shows nothing, such as an empty one, does not
  // count as reading either.
  effects.only_reads = sink.looked() && !sink.acted() && effects.edits.empty() &&
                       !effects.runs_tests && !effects.changes_state && !effects.finishes;
  return effects;
}

ToolEffects tool_effects(std::string_view tool, const nlohmann::json& args) {
  const std::string name = lower_for_matching(tool);
  if (listed(name, kFinishTools)) {
    ToolEffects effects;
    effects.finishes = true;
    return effects;
  }
  if (shell_tool(name)) return shell_tool_effects(args);
  if (listed(name, kEditorTools)) return editor_effects(args);
  if (listed(name, kPatchTools)) return patch_tool_effects(args);

  const std::string* path = path_argument(args);
  bool is_command = false;
  const std::string* rest = command_rest(args, is_command);
  ToolEffects effects;
  if (listed(name, kReadTools) || listed(name, kLookTools)) {
    if (path != nullptr && listed(name, kReadTools)) {
      effects.reads.push_back(*path);
      effects.read_by.push_back(name);
    } else if (rest != nullptr && !rest->empty()) {
      // With no path argument, the call is parsed as the command line it stands for: tool "cat"
      // with {"args": "a.py"} becomes "cat a.py".
      return command_effects(name + ' ' + *rest);
    }
    effects.only_reads = true;
    return effects;
  }
  const bool writes = listed(name, kWriteTools);
  if (writes || listed(name, kEditTools)) {
    // Limited to the writing tools, because the "args" of an edit tool can hold a line range and
    // new text instead of a file name.
    if (path == nullptr && writes && rest != nullptr && !rest->empty()) {
      return command_effects(name + ' ' + *rest);  // SWE-agent's create FILE
    }
    effects.edits.push_back(path != nullptr ? *path : std::string());
    effects.changes_state = true;
    return effects;
  }
  // A tool in no table is taken as a program, in its original spelling because command names are
  // case-sensitive: "rm" with {"args": "a.py"} becomes "rm a.py". The dereference relies on
  // command_rest returning a pointer whenever it sets is_command.
  if (is_command) return command_effects(std::string(tool) + (rest->empty() ? "" : " ") + *rest);
  return effects;
}

}  // namespace kelto::sdk
