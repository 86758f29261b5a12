/*
 * Checks command_effects and tool_effects against tables of command lines and tool calls, each row
 * giving the effects it must produce. Most tables pass the result through stated, which blanks
 * read_by, reverts and runs_code so that rows need not spell them out; the last two tests check
 * those fields on the untouched results. look and edits build the two most common expected values,
 * and PrintTo makes a failed comparison readable. The tests share only constants, so they can run
 * in any order.
 */
#include "kelto/sdk/tool_effects.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kelto::sdk {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in the namespace of
// ToolEffects; inside the unnamed namespace below it would not be found. It leaves out read_by,
// reverts and runs_code, so a difference in those alone does not show in the printed values.
void PrintTo(const ToolEffects& effects, std::ostream* out) {
  const auto list = [out](const char* name, const std::vector<std::string>& items) {
    *out << name << "={";
    // The quotes make an unnamed file visible: a list holding one empty string prints as "" and
    // not as an empty list.
    for (const std::string& item : items) *out << '"' << item << "\" ";
    *out << "} ";
  };
  list("reads", effects.reads);
  list("edits", effects.edits);
  *out << (effects.runs_tests ? "tests " : "") << (effects.changes_state ? "state " : "")
       << (effects.finishes ? "finishes " : "") << (effects.only_reads ? "only_reads" : "");
}

namespace {

using nlohmann::json;

// Without an argument this expects a command that shows something but reads no file that can be
// named, such as a listing.
ToolEffects look(std::vector<std::string> reads = {}) {
  return {.reads = std::move(reads), .only_reads = true};
}
// An edit is also a change of state, so both are expected together. Passing {""} means that some
// file was changed but the command does not tell which.
ToolEffects edits(std::vector<std::string> files) {
  return {.edits = std::move(files), .changes_state = true};
}
// The effects the tables below state; what read each file, which edits only
// revert and whether code runs are tested apart.
ToolEffects stated(ToolEffects effects) {
  // The parameter is a copy, so the caller's result keeps these fields.
  effects.read_by.clear();
  effects.reverts.clear();
  effects.runs_code = false;
  return effects;
}
ToolEffects stated_command(std::string_view command) {
  return stated(command_effects(command));
}

// Comparing with this also demands that only_reads is false: the command is not known to be
// harmless, which is a different answer from look().
const ToolEffects kNothing{};
// A test run is expected to set neither changes_state nor only_reads.
const ToolEffects kTests{.runs_tests = true};
// State without any entry in edits, unlike edits({""}), which claims that a file was changed.
const ToolEffects kState{.changes_state = true};

// The whole of expected is compared, so an effect that a row does not mention must be absent.
struct CommandCase {
  const char* command;
  ToolEffects expected;
};

void expect_all(std::initializer_list<CommandCase> cases) {
  for (const CommandCase& c : cases) {
    // The command is added to the message because all rows fail at the same source line. EXPECT
    // rather than ASSERT lets the remaining rows run after a failure.
    EXPECT_EQ(stated_command(c.command), c.expected) << c.command;
  }
}

// Besides the plain readers, the rows pin down which words are not files: the 20 in "head -n 20
// a.py", the script given to sed or awk, an awk assignment such as n=3, and the pattern given to
// grep. A later stage of a pipe filters what it is fed and adds no file, and a file named twice is
// listed once.
TEST(CommandEffects, ReadsWhatTheCommandShows) {
  expect_all({
      {"cat a.py", look({"a.py"})},
      {"cat -n src/a.py b.txt", look({"src/a.py", "b.txt"})},
      {"head -n 20 a.py", look({"a.py"})},
      {"head -20 a.py", look({"a.py"})},
      {"tail -n +100 ../lib/a.py", look({"../lib/a.py"})},
      {"sed -n '12,30p' pkg/mod.py", look({"pkg/mod.py"})},
      {"sed -e 's/a/b/' a.py", look({"a.py"})},
      {"nl -ba a.py | grep -A 50 'def f'", look({"a.py"})},
      {"nl -ba a.py | sed -n '10,20p'", look({"a.py"})},
      {"less +G log.txt", look({"log.txt"})},
      {"awk 'NR>=5 && NR<=9' a.py", look({"a.py"})},
      {"awk -F, -v n=2 '{print $n}' data.csv n=3", look({"data.csv"})},
      {"grep -n 'def test' tests/test_x.py", look({"tests/test_x.py"})},
      {"grep -C 3 -e foo -e bar a.py b.py", look({"a.py", "b.py"})},
      {"grep -rn foo src/a.py", look({"src/a.py"})},
      {"python -m json.tool data.json", look({"data.json"})},
      {"jq . package.json", look({"package.json"})},
      {"jq --arg name v '.x' a.json", look({"a.json"})},
      {"xxd -l 64 blob.bin", look({"blob.bin"})},
      {"od -A x -t x1z blob.bin", look({"blob.bin"})},
      {"strings -n 8 a.out", look({"a.out"})},
      {"view a.py", look({"a.py"})},
      {"cat < notes.txt", look({"notes.txt"})},
      {"diff -u old.py new.py", look({"old.py", "new.py"})},
      {"git blame -L 10,20 a.py", look({"a.py"})},
      {"cat a.py 2>/dev/null", look({"a.py"})},
      {"cat a.py >&2", look({"a.py"})},
      {"cd sub && cat a.py", look({"a.py"})},  // names stay as written
      {"cat a.py a.py", look({"a.py"})},
  });
}

// These commands must count as looking while they list no file. Some search a directory, some
// print only names, counts or an exit status, and some are dry runs of a program that would
// otherwise act, such as "make -n test" or "git apply --check fix.diff".
TEST(CommandEffects, LooksThatReadNoNamedFile) {
  expect_all({
      {"grep -rn foo .", look()},
      {"grep -r 'class X' django/db", look()},
      {"rg foo src", look()},
      {"grep -l foo a.py b.py", look()},  // names, not content
      {"grep -c foo a.py", look()},
      {"grep -q foo a.py && echo yes", look()},
      {"wc -l a.py", look()},
      {"ls -la src", look()},
      {"find . -name '*.py' | xargs grep -l foo", look()},
      {"git diff", look()},
      {"git --no-pager log --oneline -5", look()},
      {"git status && git stash list", look()},
      {"stat a.py; file a.py", look()},
      {"echo \"a > b\"", look()},
      {"echo $HOME", look()},
      {"pip list | grep numpy", look()},
      {"python --version", look()},
      {"cat a.py > /dev/null", look()},  // shown to nobody
      {"pytest --collect-only -q", look()},
      {"npm run", look()},
      {"make -n test", look()},
      {"git apply --check fix.diff", look()},
      {"goto 120", look()},
      {"scroll_down", look()},
  });
}

TEST(CommandEffects, EditsFilesItWrites) {
  expect_all({
      {"sed -i 's/a/b/' a.py b.py", edits({"a.py", "b.py"})},
      {"sed -i.bak -e 's/a/b/' a.py", edits({"a.py"})},
      {"sed -i '' 's/a/b/' a.py", edits({"a.py"})},  // the BSD backup suffix
      {"perl -pi -e 's/a/b/' a.py", edits({"a.py"})},
      {"echo x > out.txt", edits({"out.txt"})},
      {"echo x >> log.txt", edits({"log.txt"})},
      {"make 1> build.log", {.edits = {"build.log"}, .changes_state = true}},
      {"ls &> all.txt", edits({"all.txt"})},
      {"python run.py 2> err.txt", edits({"err.txt"})},
      {"cat a.py > b.py", edits({"b.py"})},  // the copy shows nothing
      {"cat <<'EOF' > f.py\nimport os\nrm -rf build\nEOF", edits({"f.py"})},
      {"cat > f.py <<EOF\nx = 1\nEOF\npython f.py", edits({"f.py"})},
      {"cat <<-EOF >> f.txt\n\tline\n\tEOF", edits({"f.txt"})},
      {"echo x | tee -a a.log b.log", edits({"a.log", "b.log"})},
      {"patch a.py fix.diff", edits({"a.py"})},
      {"patch -p1 < fix.diff", edits({""})},
      {"patch -p1 <<'EOF'\n--- a/src/x.py\n+++ b/src/x.py\n@@ -1 +1 @@\nEOF", edits({"src/x.py"})},
      {"git apply fix.diff", edits({""})},
      {"git apply <<'EOF'\n--- a/old.py\n+++ /dev/null\nEOF", edits({"old.py"})},
      {"apply_patch <<'EOF'\n*** Begin Patch\n*** Update File: a.py\n@@\n*** Add File: b.py\n"
       "*** Delete File: c.py\n*** End Patch\nEOF",
       edits({"a.py", "b.py", "c.py"})},
      {"git checkout -- a.py b.py", edits({"a.py", "b.py"})},
      {"git checkout pyproject.toml", edits({"pyproject.toml"})},
      {"git checkout HEAD~1 -- a.py", edits({"a.py"})},
      {"git checkout main", edits({""})},  // a branch switch changes files it does not name
      {"git restore a.py", edits({"a.py"})},
      {"git stash", edits({""})},
      {"git reset --hard", edits({""})},
      {"rm -rf build dist", edits({"build", "dist"})},
      {"mv a.py b.py", edits({"a.py", "b.py"})},
      {"cp -r src backup", edits({"backup"})},
      {"cp -t dest a.py b.py", edits({"dest"})},
      {"touch a.py && mkdir -p pkg/sub", edits({"a.py", "pkg/sub"})},
      {"truncate -s 0 log.txt", edits({"log.txt"})},
      {"ed -s a.py <<'EOF'\n,s/a/b/\nw\nq\nEOF", edits({"a.py"})},
      {"ex -sc '%s/a/b/g|x' a.py", edits({"a.py"})},
      {"find . -name '*.pyc' -delete", edits({""})},
      {"find . -name '*.orig' -exec rm {} \\;", edits({""})},
      {"rm *.pyc", edits({""})},  // a pattern names no file
      {"echo x > \"$OUT\"", edits({""})},
      {"rm -f .", edits({""})},
      {"create f.py", edits({"f.py"})},
      {"edit 1:5\nrm -rf everything\nend_of_edit", edits({""})},  // the text is not commands
  });
}

// Two groups share this table. Joining streams or sending them to /dev/null writes no file, so the
// command stays a look. A program or script whose doings the command line does not tell gets no
// effects at all, even where inline code plainly opens a file for writing.
TEST(CommandEffects, WritesNothingAndChangesNothing) {
  expect_all({
      {"ls 2>&1", look()},
      {"ls > /dev/null 2>&1", look()},
      {"echo done >&2", look()},
      {"cat a.py &>/dev/null", look()},
      {"python -c \"open('x','w').write('y')\"", kNothing},
      {"python - <<'EOF'\nopen('x', 'w').write('y')\nEOF", kNothing},
      {"python reproduce.py", kNothing},
      {"node script.js", kNothing},
      {"curl -s http://localhost:8000/", kNothing},
      {"python x.py < input.txt", kNothing},  // the input feeds the program, nobody sees it
      {"cd build", kNothing},
      {"export X=1 && cd /tmp", kNothing},
  });
}

// The first table covers direct runners, package managers and build tools, scripts named
// runtests.py, and runners behind wrappers such as timeout, env, sudo, coverage or a nested bash
// -c. The second holds near misses that must not count.
TEST(CommandEffects, TestRuns) {
  const char* runs[] = {
      "pytest",
      "py.test -x tests/",
      "python -m pytest tests/test_a.py -k name",
      "python3 -X dev -m pytest -q",
      "/usr/bin/python3 -m unittest discover",
      "python -m tox -e py39",
      "tox",
      "nox -s tests",
      "npm test",
      "npm run test:unit",
      "yarn test",
      "pnpm run test",
      "yarn jest src",
      "npx vitest run",
      "go test ./...",
      "cargo test --release",
      "cargo +nightly test",
      "mvn -q -Dtest=FooTest test",
      "gradle test",
      "./gradlew :app:integrationTest",
      "make test",
      "make -j4 check",
      "ctest --output-on-failure",
      "./tests/runtests.py migrations",
      "/work/repo/tests/runtests.py forms",
      "python tests/runtests.py --parallel 1",
      "cd tests && python3 runtests.py x",
      "python manage.py test app",
      "bin/test pkg/tests/test_core.py",
      "phpunit",
      "bundle exec rspec",
      "jest --watchAll=false",
      "mocha",
      "bazel test //...",
      "dotnet test",
      "swift test",
      "mix test",
      "uv run pytest",
      "poetry run pytest -q",
      "coverage run -m pytest",
      "timeout 600 env PYTHONPATH=. pytest -x",
      "sudo -E make check",
      "bash -c 'cd repo && pytest'",
  };
  for (const char* command : runs) {
    // Only these two flags are checked, so a row may carry other effects without failing.
    EXPECT_TRUE(command_effects(command).runs_tests) << command;
    EXPECT_FALSE(command_effects(command).only_reads) << command;
  }
  // Naming a runner is not running it: "cat tests/runtests.py" and "echo pytest" merely mention
  // one, "pytest --collect-only" stops before the tests, and -DskipTests turns them off.
  const char* not_runs[] = {
      "python reproduce.py",
      "python test_fix.py",  // a script that checks, not the suite
      "pytest --collect-only",   "pytest --version",      "npm run build",         "make",
      "mvn -DskipTests install", "cat tests/runtests.py", "grep -n test Makefile", "echo pytest",
      "go build ./...",          "cargo build",
  };
  for (const char* command : not_runs) {
    EXPECT_FALSE(command_effects(command).runs_tests) << command;
  }
}

// The loop checks flags and not whole values, so these rows say nothing about which files, if any,
// are listed as edited. The comparisons after it are exact and fix that point for a few git
// commands.
TEST(CommandEffects, StateChanges) {
  const char* changes[] = {
      "pip install -e .",
      "python -m pip install requests",
      "uv pip install x",
      "npm ci",
      "yarn add lodash",
      "apt-get -y install jq",
      "conda install -y numpy",
      "git commit -m x",
      "git add -A",
      "git checkout -b feature",
      "git restore --staged a.py",
      "go build ./...",
      "cargo build",
      "make",
      "cmake --build build",
      "gcc -o prog main.c",
      "python setup.py develop",
      "python manage.py migrate",
      "django-admin startproject site",
      "chmod +x run.sh",
      "tar xzf data.tgz",
  };
  for (const char* command : changes) {
    const ToolEffects effects = command_effects(command);
    EXPECT_TRUE(effects.changes_state) << command;
    // A command that changes state must lose only_reads, since the two answers exclude each other.
    EXPECT_FALSE(effects.only_reads) << command;
    EXPECT_FALSE(effects.runs_tests) << command;
  }
  // An edit of the index or a new branch is state, not a change of any file.
  EXPECT_EQ(stated_command("git restore --staged a.py"), kState);
  EXPECT_EQ(stated_command("git rm --cached a.py"), kState);
  EXPECT_EQ(stated_command("git checkout -b feature"), kState);
  // These two mirror rows of the table: "pip show" and "tar tzf" only list, while "pip install"
  // and "tar xzf" change things. The subcommand or option letter decides, not the program.
  EXPECT_EQ(stated_command("pip show numpy"), look());
  EXPECT_EQ(stated_command("tar tzf data.tgz"), look());
}

// A task can be ended by printing a marker, so the rows draw the line between a marker and
// ordinary output. "echo TASK_COMPLETE" finishes, while "echo BUILD_COMPLETE", the plain words
// 'Task complete' and a variable named $COMPLETE_TASK do not. The marker has to be printed:
// searching for it with grep is no finish.
TEST(CommandEffects, CompletionSentinels) {
  const std::pair<const char*, bool> cases[] = {
      {"echo COMPLETE_TASK_AND_SUBMIT_FINAL_OUTPUT; git status", true},
      {"echo TASK_COMPLETE", true},
      {"echo 'TASK_DONE'", true},
      {"printf 'TASK_DONE\\n'", true},
      {"echo MY_AGENT_FINAL_OUTPUT", true},
      {"echo SUBMIT_ANSWER", true},
      {"echo DONE", false},  // a marker printed mid-script
      {"echo BUILD_COMPLETE", false},
      {"echo 'Task complete'", false},
      {"grep -n TASK_COMPLETE a.py", false},  // not said, searched for
      {"echo $COMPLETE_TASK", false},
  };
  for (const auto& [command, finishes] : cases) {
    const ToolEffects effects = command_effects(command);
    EXPECT_EQ(effects.finishes, finishes) << command;
    // Checked just for the finishing rows, because the others may well be looks. An echo normally
    // counts as one, so this shows that the finish takes it away.
    if (finishes) {
      EXPECT_FALSE(effects.only_reads) << command;
    }
  }
}

// Each group has one parsing rule to protect: how words are unquoted and joined, where a line
// splits into commands, which text is data, and which wrappers are looked through. In the row with
// two here-docs the bodies follow in the order of their operators: "one" belongs to A, "two" to B,
// and only then is "rm c" a command, which adds c as the third edit.
TEST(CommandEffects, ShellSyntax) {
  expect_all({
      // Quotes and backslashes are removed from names.
      {"cat 'my file.txt' \"other file.txt\" third\\ file.txt",
       look({"my file.txt", "other file.txt", "third file.txt"})},
      {"cat src/a.\\\npy", look({"src/a.py"})},  // a line continuation joins the word
      {"cat a.py \\\n  b.py", look({"a.py", "b.py"})},
      // Expansions name no known file.
      {"cat \"$F\" ${G} $(ls *.py) `echo x`", look()},
      {"for f in a b; do cat $f; done", look()},
      // Lists, pipes, subshells and substitutions split commands.
      {"(cd x && cat a.py) || cat b.py; cat c.py & wait", look({"a.py", "b.py", "c.py"})},
      {"x=$(cat a.py | head -1); echo $x", look({"a.py"})},
      {"diff <(sort a.txt) <(sort b.txt)", look({"a.txt", "b.txt"})},
      {"echo \"$(cat a.py)\"", look({"a.py"})},
      {"# cat secret.txt\ncat a.py", look({"a.py"})},
      {"echo x#y > out", edits({"out"})},
      // A here-doc's body is no command; the command after it is one.
      {"cat <<'EOF' > f.py\ncat nope.py\nEOF\ncat yes.py",
       {.reads = {"yes.py"}, .edits = {"f.py"}, .changes_state = true}},
      {"cat <<A > a.txt; cat <<B > b.txt\none\nA\ntwo\nB\nrm c", edits({"a.txt", "b.txt", "c"})},
      {"cat <<< 'text'", look()},
      {"VAR=1 OTHER=\"a b\" cat a.py", look({"a.py"})},
      {"sudo -u root timeout -s KILL 60 nice -n 5 cat a.py", look({"a.py"})},
      {"bash -lc \"sed -i 's/x/y/' a.py\"", edits({"a.py"})},
      {"sh -c 'cat a.py'", look({"a.py"})},
      {"bash <<'EOF'\nrm -rf build\nEOF", edits({"build"})},  // the body is bash's script
      {"eval \"cat a.py\"", look({"a.py"})},
      {"if [ -f a.py ]; then cat a.py; fi", look({"a.py"})},
      {"cmd_that_does_not_exist a.py", kNothing},
  });
}

// Broken or extreme input must still return. What is understood of such a line is mostly left
// open, so the loop sets only a loose bound on the result.
TEST(CommandEffects, MalformedLinesEndCleanly) {
  // Five thousand unclosed substitutions inside each other can exhaust the stack of a parser that
  // recurses without a limit.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "$(";
  // The same depth reached by another route: each -exec holds a find command that has an -exec of
  // its own.
  std::string exec_chain = "find .";
  for (int i = 0; i < 5000; ++i) exec_chain += " -exec find .";
  // Here each npx names the next one as the program to run, so looking through runners has to end
  // as well.
  std::string runners;
  for (int i = 0; i < 5000; ++i) runners += "npx ";
  std::string nested_bash = "cat a.py";
  // Each round wraps the line in quotes and escapes those already there, so the backslashes before
  // an inner quote go 0, 1, 3, 7 and so on. After twenty rounds the line has grown past a million
  // characters, which makes both depth and length a burden.
  for (int i = 0; i < 20; ++i) nested_bash = "bash -c " + json(nested_bash).dump();
  // The last entry gives its length of 7 because the text holds a zero byte; without the length
  // the string would end after "cat a".
  const std::string lines[] = {"cat 'unterminated",
                               "cat \"unterminated $(",
                               "echo $((1 + (2",
                               "cat a.py )) ) ;; || &&",
                               "cat <<",
                               "cat <<EOF > f.txt\nno end",
                               "cat a.py \\",
                               "echo ${unclosed",
                               "echo `unclosed",
                               deep,
                               exec_chain,
                               runners,
                               nested_bash,
                               std::string("cat a\0b", 7)};
  for (const std::string& line : lines) {
    const ToolEffects effects = command_effects(line);
    // The message is cut to 40 characters because some of these lines are huge.
    EXPECT_TRUE(effects.reads.size() <= 2) << line.substr(0, 40);
  }
  // A here-doc without its end marker runs to the end of the input, and the redirection before it
  // still counts as an edit.
  EXPECT_EQ(stated_command("cat <<EOF > f.txt\nno end"), edits({"f.txt"}));
  // An empty line shows nothing, so only_reads must stay false.
  EXPECT_EQ(stated_command(""), kNothing);
}

// The json library turns a braced list into an object when every item is a pair that starts with a
// string. Other lists stay arrays, which is how the rows with a command given as separate words
// are written.
struct ToolCase {
  const char* tool;
  json args;
  ToolEffects expected;
};

// The rows go through each branch of tool_effects: name tables in mixed case, the various path
// keys, editor commands, patches, shell commands as a string or a list, and tools named after a
// command. The last rows hold calls with little or nothing in them: Read without a path is still a
// look, while Bash without a command, or with null arguments, has no effects.
TEST(ToolEffects, NamedTools) {
  const ToolCase cases[] = {
      {"Read", {{"file_path", "/repo/a.py"}}, look({"/repo/a.py"})},
      {"read_file", {{"path", "src/a.py"}}, look({"src/a.py"})},
      {"view_file", {{"absolute_path", "/a.py"}}, look({"/a.py"})},
      {"open", {{"args", "main.py 100"}}, look({"main.py"})},
      {"open", {{"path", "src/models.py"}, {"line_number", 40}}, look({"src/models.py"})},
      {"cat", {{"args", "a.py"}}, look({"a.py"})},
      {"Edit", {{"file_path", "a.py"}, {"old_string", "x"}, {"new_string", "y"}}, edits({"a.py"})},
      {"MultiEdit", {{"file_path", "a.py"}, {"edits", json::array()}}, edits({"a.py"})},
      {"Write", {{"file_path", "new.py"}, {"content", "x"}}, edits({"new.py"})},
      {"NotebookEdit", {{"notebook_path", "a.ipynb"}}, edits({"a.ipynb"})},
      {"create", {{"args", "f.py"}}, edits({"f.py"})},
      {"create", {{"filename", "f.py"}}, edits({"f.py"})},
      {"edit", {{"args", "1:5\nrm -rf x\nend_of_edit"}}, edits({""})},  // the open file
      {"edit", {{"search", "a"}, {"replace", "b"}}, edits({""})},
      {"insert", {{"text", "x = 1"}}, edits({""})},
      {"str_replace_editor", {{"command", "view"}, {"path", "/r/a.py"}}, look({"/r/a.py"})},
      {"str_replace_editor", {{"command", "create"}, {"path", "b.py"}}, edits({"b.py"})},
      {"str_replace_based_edit_tool",
       {{"command", "str_replace"}, {"path", "a.py"}, {"old_str", "x"}},
       edits({"a.py"})},
      {"str_replace_editor", {{"command", "undo_edit"}, {"path", "a.py"}}, edits({"a.py"})},
      {"apply_patch",
       {{"input", "*** Begin Patch\n*** Update File: a.py\n*** Add File: b.py\n*** End Patch"}},
       edits({"a.py", "b.py"})},
      {"Bash", {{"command", "cat a.py"}}, look({"a.py"})},
      {"bash", {{"command", "pytest -x"}}, kTests},
      {"run_shell_command", {{"command", "rm a.py"}}, edits({"a.py"})},
      {"shell", {{"command", {"bash", "-lc", "cat a.py | head"}}}, look({"a.py"})},
      {"exec_command", {{"cmd", {"sed", "-n", "1,5p", "my file.py"}}}, look({"my file.py"})},
      {"local_shell_call", {{"command", "git status"}}, look()},
      {"execute_command", {{"cmd", "npm test"}}, kTests},
      {"submit", json::object(), {.finishes = true}},
      {"Submit", {{"args", "'flag{x}'"}}, {.finishes = true}},
      {"attempt_completion", {{"result", "done"}}, {.finishes = true}},
      {"goto", {{"args", "100"}}, look()},
      {"scroll_down", json::object(), look()},
      {"search_dir", {{"args", "foo src"}}, look()},
      {"find_file", {{"file_name", "models.py"}, {"dir", "src"}}, look()},
      {"Grep", {{"pattern", "foo"}, {"path", "src"}}, look()},
      {"rm", {{"args", "reproduce.py"}}, edits({"reproduce.py"})},
      {"ls", {{"args", "-a"}}, look()},
      {"python", {{"args", "reproduce.py"}}, kNothing},
      {"./rock", json::object(), kNothing},
      {"decompile", {{"args", "release"}}, kNothing},
      {"WebSurfer", {{"action", "I typed 'x' into the search box."}}, kNothing},
      {"Read", json::object(), look()},
      {"Bash", {{"description", "no command"}}, kNothing},
      {"Bash", nullptr, kNothing},
  };
  for (const ToolCase& c : cases) {
    // The arguments are printed too, since several rows share a tool name.
    EXPECT_EQ(stated(tool_effects(c.tool, c.args)), c.expected) << c.tool << " " << c.args.dump();
  }
}

// What read each file: the simple command as written, or the tool.
TEST(ToolEffects, SayWhatReadEachFile) {
  // read_by runs parallel to reads, so "cat a.py b.py" appears twice, once for each file. The text
  // is the single command that read the file, without the cd before it or the pipe after it. A
  // tool gives its lower-case name, but an editor tool gives "view". The results are compared
  // directly because stated would clear this field.
  const std::pair<ToolEffects, std::vector<std::string>> cases[] = {
      {command_effects("nl -ba a.py | sed -n '10,20p'"), {"nl -ba a.py"}},
      {command_effects("cd src && cat a.py b.py"), {"cat a.py b.py", "cat a.py b.py"}},
      {command_effects("head -5 a.py; tail -5 b.py"), {"head -5 a.py", "tail -5 b.py"}},
      {tool_effects("Read", json{{"file_path", "a.py"}}), {"read"}},
      {tool_effects("str_replace_editor", json{{"command", "view"}, {"path", "a.py"}}), {"view"}},
  };
  for (const auto& [effects, read_by] : cases) EXPECT_EQ(effects.read_by, read_by);
}

// Deleting a file or restoring it through git counts as a revert, an ordinary change does not: in
// "rm -f a.py && sed -i 's/a/b/' b.py" only a.py is listed. runs_code is meant for scripts and
// inline code, so a pytest run leaves it false.
TEST(ToolEffects, TellRevertsAndCodeRunsApart) {
  struct Case {
    const char* command;
    std::vector<std::string> reverts;
    bool runs_code;
  };
  const Case cases[] = {
      {"rm reproduce.py", {"reproduce.py"}, false},
      {"rm -f a.py && sed -i 's/a/b/' b.py", {"a.py"}, false},
      {"git checkout -- src/a.py", {"src/a.py"}, false},
      {"git restore src/a.py", {"src/a.py"}, false},
      {"sed -i 's/a/b/' a.py", {}, false},
      {"python reproduce_issue.py", {}, true},
      {"python -c 'print(1)'", {}, true},
      {"node -e 'x()'", {}, true},
      {"pytest tests", {}, false},
      {"cat a.py", {}, false},
  };
  for (const Case& c : cases) {
    // Taken without stated, which would empty both of the fields compared here.
    const ToolEffects effects = command_effects(c.command);
    EXPECT_EQ(effects.reverts, c.reverts) << c.command;
    EXPECT_EQ(effects.runs_code, c.runs_code) << c.command;
  }
}

}  // namespace
}  // namespace kelto::sdk
