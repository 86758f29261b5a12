// Interpreters and the scripts they run. Running a script has no known
// effect, unless the script is a test runner (runtests.py, bin/test, a
// pytest entry point) or a project tool (manage.py, setup.py).

#include "shell_effects.hpp"

namespace kelto::sdk::effects {
namespace {

// python -m MODULE that runs tests, or only looks.
constexpr std::string_view kTestModules[] = {"pytest", "py.test", "unittest", "nose",    "nose2",
                                             "tox",    "nox",     "behave",   "doctest", "green"};
// Checked last in module_verdict, and their operands are not recorded as reads.
constexpr std::string_view kLookModules[] = {
    "mypy",       "pyflakes",   "flake8", "pylint",   "pycodestyle", "pydocstyle",
    "py_compile", "compileall", "pydoc",  "tabnanny", "site",        "platform",
    "sysconfig",  "pyclbr",     "dis",    "tokenize", "pyright",     "pip_audit"};
// Formatters can rewrite files, so module_verdict passes them to file_command_verdict along with
// their arguments.
constexpr std::string_view kFormatterModules[] = {"black", "isort",     "autopep8",
                                                  "yapf",  "autoflake", "ruff"};

// Scripts that run a project's test suite, by their name without extension.
constexpr std::string_view kTestScriptStems[] = {"runtests", "run_tests", "run-tests", "runtest",
                                                 "run_test"};
// stem_of removes at most one of these, the first that matches.
constexpr std::string_view kScriptExtensions[] = {".py",  ".sh", ".bash", ".js",  ".mjs",
                                                  ".cjs", ".ts", ".rb",   ".php", ".pl"};

// A command listed here still counts as a look when --dry-run or --check follows it.
constexpr std::string_view kDjangoChanges[] = {
    "makemigrations",  "migrate",     "startapp",        "startproject",     "collectstatic",
    "flush",           "loaddata",    "createsuperuser", "squashmigrations", "createcachetable",
    "compilemessages", "makemessages"};
constexpr std::string_view kDjangoLooks[] = {"check",        "showmigrations", "sqlmigrate",
                                             "diffsettings", "inspectdb",      "help",
                                             "version",      "sqlflush",       "sqlsequencereset"};
constexpr std::string_view kSetupBuilds[] = {"install",  "develop",     "build",     "build_ext",
                                             "build_py", "bdist_wheel", "bdist_egg", "sdist",
                                             "egg_info", "clean"};

// Interpreters other than python and the shells: `code` are the options
// whose value is code to run, `with_value` every option taking a value.
struct Interpreter {
  // Compared with the base name of the command word, so a full path to the interpreter matches
  // too.
  std::string_view name;
  std::string_view with_value;
  std::string_view code;
};
constexpr Interpreter kInterpreters[] = {
    {"node", "erp", "ep"}, {"nodejs", "erp", "ep"}, {"ts-node", "erp", "ep"},
    {"tsx", "erp", "ep"},  {"ruby", "eIrCEF", "e"}, {"php", "rdcz", "r"},
    {"Rscript", "e", "e"}, {"lua", "el", "e"},      {"julia", "eEL", "eE"}};

// The size test keeps a name that is nothing but an extension whole: runtests.py gives runtests,
// but .py stays .py.
std::string_view stem_of(std::string_view name) {
  for (std::string_view extension : kScriptExtensions) {
    if (name.size() > extension.size() && name.ends_with(extension)) {
      return name.substr(0, name.size() - extension.size());
    }
  }
  return name;
}

// Sets *rest only when it returns a word, so callers test for null before they use it.
const Word* first_operand(Args args, Args* rest) {
  Options options(args, "", {}, {}, true);
  while (options.next()) {
    if (options.operand() != nullptr) {
      *rest = options.rest();
      return options.operand();
    }
  }
  return nullptr;
}

Verdict setup_verdict(Args args, Sink& sink) {
  Args rest;
  const Word* command = first_operand(args, &rest);
  if (command == nullptr) return Verdict::look;  // setup.py --version and the like
  // The suite runs through the same path as a direct test runner, with the words after test as its
  // arguments.
  if (command->text == "test") return test_runner_verdict(rest, sink);
  if (listed(command->text, kSetupBuilds)) {
    sink.state();
    return Verdict::other;
  }
  if (command->text == "check") return Verdict::look;
  return Verdict::other;
}

// Judges python -m MODULE, and coverage run -m MODULE through coverage_verdict. The two functions
// can call each other, but each round passes on fewer words, so the recursion ends.
Verdict module_verdict(std::string_view module, Args args, Sink& sink) {
  if (listed(module, kTestModules)) return test_runner_verdict(args, sink);
  if (module == "pip") return pip_verdict(args, sink);
  if (module == "django") return django_verdict(args, sink);
  if (module == "coverage") return coverage_verdict(args, sink);
  if (module == "json.tool") {
    Options options(args, "");
    int seen = 0;
    Verdict verdict = Verdict::look;
    while (options.next()) {
      const Word* operand = options.operand();
      if (operand == nullptr) continue;
      // The first operand is the input and the second the output file. With one operand the result
      // goes to stdout and the verdict stays a look.
      if (++seen == 1) {
        sink.read(*operand);
      } else if (seen == 2) {
        sink.edit(*operand);
        verdict = Verdict::other;
      }
    }
    return verdict;
  }
  if (module == "venv" || module == "virtualenv" || module == "build") {
    sink.state();
    return Verdict::other;
  }
  if (listed(module, kFormatterModules)) {
    // file_command_verdict needs a variable to report through. Its value is not used afterwards,
    // because the module is already known to be a formatter.
    bool handled = true;
    return file_command_verdict(module, args, sink, {}, handled);
  }
  if (listed(module, kLookModules)) return Verdict::look;
  return Verdict::other;
}

}  // namespace

Verdict test_runner_verdict(Args args, Sink& sink) {
  // A run that merely lists the tests must not be recorded as a test run, so this comes before
  // sink.tests().
  if (lists_without_running(args)) return Verdict::look;
  sink.tests();
  return Verdict::other;
}

Verdict python_verdict(Args args, Sink& sink) {
  // c and m take values. Parsing ends at whichever of code, module or script comes first, and the
  // words behind it belong to that program, not to python.
  Options options(args, "cmWXQ", {}, {}, true);
  while (options.next()) {
    // The code itself is not examined. The sink just learns that something runs.
    if (options.is('c')) {
      sink.runs();
      return Verdict::other;
    }
    if (options.is('m')) return module_verdict(options.value(), options.rest(), sink);
    if (options.is('V') || options.is("--version") || options.is('h') || options.is("--help")) {
      return Verdict::look;
    }
    if (const Word* script = options.operand()) {
      // A lone dash means the program is read from stdin, so there is no script name to judge.
      if (script->text == "-") {
        sink.runs();
        return Verdict::other;
      }
      return script_verdict(*script, options.rest(), sink);
    }
  }
  sink.runs();
  return Verdict::other;  // the script comes from stdin
}

// A file called plain test is not enough, it must sit in a bin directory: ./bin/test matches by
// its ending, test alone does not.
bool test_script(std::string_view path) {
  return listed(stem_of(base_name(path)), kTestScriptStems) || path == "bin/test" ||
         path.ends_with("/bin/test");
}

Verdict script_verdict(const Word& script, Args args, Sink& sink) {
  // The text is not the final name when it holds an expansion or a pattern, so no name test below
  // could be relied on.
  if (!script.literal) return Verdict::other;
  const std::string_view path = script.text;
  const std::string_view name = base_name(path);
  // Known names are tried before the fallback, which records only that something runs.
  if (test_script(path) || test_runner_name(stem_of(name))) return test_runner_verdict(args, sink);
  if (name == "manage.py") return django_verdict(args, sink);
  if (name == "setup.py") return setup_verdict(args, sink);
  // artisan has many commands, and only test is singled out. subspan(1) drops that word so the
  // runner sees its own arguments.
  if (name == "artisan" && !args.empty() && args[0].text == "test") {
    return test_runner_verdict(args.subspan(1), sink);
  }
  sink.runs();
  return Verdict::other;
}

Verdict django_verdict(Args args, Sink& sink) {
  Args rest;
  const Word* command = first_operand(args, &rest);
  if (command == nullptr) return Verdict::look;
  if (command->text == "test") return test_runner_verdict(rest, sink);
  if (listed(command->text, kDjangoChanges)) {
    // These flags make the command report what it would do, so no state change is recorded.
    if (has_word(rest, "--dry-run") || has_word(rest, "--check")) return Verdict::look;
    sink.state();
    return Verdict::other;
  }
  if (listed(command->text, kDjangoLooks)) return Verdict::look;
  return Verdict::other;
}

// coverage run [-m] X …: what X does; the reports only look.
Verdict coverage_verdict(Args args, Sink& sink) {
  Args rest;
  const Word* command = first_operand(args, &rest);
  if (command == nullptr) return Verdict::look;
  if (command->text == "erase" || command->text == "combine") {
    sink.state();
    return Verdict::other;
  }
  // erase and combine were handled above. What remains apart from run counts as a report.
  if (command->text != "run") return Verdict::look;
  bool module = false;
  // Looks for the first word that is not an option. In coverage run -m pytest tests, -m sets
  // module, pytest becomes the module and tests its argument.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string_view text = rest[i].text;
    if (text == "-m" || text == "--module") {
      module = true;
    } else if (!text.starts_with('-')) {
      return module ? module_verdict(text, rest.subspan(i + 1), sink)
                    : script_verdict(rest[i], rest.subspan(i + 1), sink);
    }
  }
  return Verdict::other;
}

// words must not be empty, as its first word is the interpreter. handled tells the caller whether
// that word was in the table, and when it is false nothing has been recorded.
Verdict interpreter_verdict(Args words, Sink& sink, bool& handled) {
  const std::string_view name = base_name(words[0].text);
  const Interpreter* interpreter = nullptr;
  for (const Interpreter& entry : kInterpreters) {
    if (entry.name == name) interpreter = &entry;
  }
  handled = interpreter != nullptr;
  if (interpreter == nullptr) return Verdict::other;
  Options options(words.subspan(1), interpreter->with_value, {}, {}, true);
  while (options.next()) {
    // Tested before the operand, so that inline code ends the parse and is not judged as a script.
    if ((options.flag() != '\0' &&
         interpreter->code.find(options.flag()) != std::string_view::npos) ||
        options.is("--eval") || options.is("--print")) {
      sink.runs();
      return Verdict::other;
    }
    if (options.is("--test")) return test_runner_verdict(options.rest(), sink);  // node --test
    if (options.is("--version") || options.is('v')) return Verdict::look;
    if (const Word* script = options.operand()) {
      return script_verdict(*script, options.rest(), sink);
    }
  }
  return Verdict::other;
}

// bash -c "…" runs the line it is given, bash <<EOF the here-doc, and
// bash x.sh a script.
Verdict shell_verdict(Args args, Sink& sink, std::string_view here_doc) {
  // With -c the first operand is the line to run, without it a script. bash -c "ls" x takes ls as
  // the line and leaves x alone, because it is only a parameter of that line.
  bool command_mode = false;
  std::string_view line;
  bool has_line = false;
  Options options(args, "oO", {}, {}, true);
  while (options.next()) {
    if (options.is('c')) command_mode = true;
    if (const Word* operand = options.operand()) {
      if (!command_mode) return script_verdict(*operand, options.rest(), sink);
      line = operand->text;
      has_line = true;
      break;
    }
  }
  if (!has_line) {
    // The here-doc is used when there is neither -c nor a script, since only then does the shell
    // read its commands from stdin.
    if (command_mode || here_doc.empty()) return Verdict::other;
    line = here_doc;
  }
  // A line can start another shell with a line of its own. The depth carried by each nested sink
  // bounds that recursion.
  if (sink.depth() >= kMaxNestedLines) return Verdict::other;
  // The inner line is judged in a sink of its own and then merged. The effects come from that
  // line, so the shell itself returns neutral.
  Sink nested(sink.out(), sink.depth() + 1);
  add_line_effects(line, nested);
  sink.absorb(nested);
  return Verdict::neutral;
}

}  // namespace kelto::sdk::effects
