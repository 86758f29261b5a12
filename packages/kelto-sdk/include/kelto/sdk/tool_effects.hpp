#pragma once

// What a tool call does to the workspace, read from the tool's name and its
// arguments alone: the files it shows and the files it changes, whether it
// runs tests, changes state or ends the work. Shell commands are parsed the
// way a shell splits them (quotes, pipes, lists, substitutions, redirections,
// here-docs), never run or expanded.
//
// Decisions worth knowing:
//   - A read is a file whose content the call shows. `grep PATTERN f` reads f;
//     `grep -r PATTERN dir` reads no named file, nor do `grep -l`/`-c`/`-q`,
//     which show names or counts. `wc`, `ls`, `find`, `stat`, `file` look
//     without reading. `< f` reads f only for a command that shows its input
//     (`cat < f`), not for a program fed with it. Output sent to a file shows
//     nothing: `cat a > b` edits b and reads nothing.
//   - Names are kept as written: relative names stay relative, `cd` is not
//     followed. A name with an expansion or a pattern (`$f`, `*.py`, `{}`) is
//     no known file: it is left out of reads and is "" in edits, as is "." and
//     every edit whose file the call does not name (SWE-agent's `edit 1:5`,
//     `patch < x.diff`, `git stash`, `git checkout branch`).
//   - Running a script (`python reproduce.py`, `python -c …`, `node x.js`) has
//     no known effect: not a test, no change of state, not a look. Test runners
//     are known by name (pytest, `go test`, `npm test`, `make check`, ctest,
//     runtests.py, `manage.py test`, …); `pytest --collect-only` and a runner's
//     --help or --version list without running, so they are looks.
//   - A completion sentinel is an echoed all-caps word of two or more parts
//     joined by '_' with SUBMIT in one, COMPLETE/DONE/FINISHED together with
//     TASK, or FINAL followed by OUTPUT or ANSWER (COMPLETE_TASK_AND_SUBMIT_…,
//     TASK_COMPLETE); a lone DONE or BUILD_COMPLETE is not one.
//   - SWE-agent's scrolling (goto, scroll_up, scroll_down) shows another stretch
//     of the open file: a look, but no read, so paging is never a reread.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::sdk {

struct ToolEffects {
  std::vector<std::string> reads{};  // files whose content the call shows, as named
  std::vector<std::string> read_by{};  // for each read, what read it: the simple command as
                                       // written ("nl -ba a.py"), or the tool's name
  std::vector<std::string> edits{};  // files it creates, writes, edits, moves or removes; "" for
                                     // one it does not name
  std::vector<std::string> reverts{};  // of those, the ones it only removes or restores to what
                                       // the repository holds (rm, git checkout -- f)
  bool runs_tests = false;           // runs a test suite
  bool changes_state = false;        // may change what a later call sees: every edit, installs,
                                     // git state, builds
  bool finishes = false;             // submits the work or says it is done
  bool runs_code = false;            // runs a script or a program's code (python x.py, node -e)
  bool only_reads = false;           // every command in it reads or lists and nothing else

  friend bool operator==(const ToolEffects&, const ToolEffects&) = default;
};

// What the call does, from the tool's name (in any case: "Read", "read_file",
// "bash", "Bash", SWE-agent's command words) and its arguments. A tool it does
// not know has no effects and is no look.
ToolEffects tool_effects(std::string_view tool, const nlohmann::json& args);

// The same for a shell command line alone.
ToolEffects command_effects(std::string_view command);

}  // namespace kelto::sdk
