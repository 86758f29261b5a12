// Package managers, build tools and test runners, known by their first word
// and their subcommand.

#include "shell_effects.hpp"

namespace kelto::sdk::effects {
namespace {

// Compared with the whole command word, so a wrapper such as `npm test` or `make check` is not
// found here; those are judged by subcommand, script or target name instead.
constexpr std::string_view kTestRunners[] = {
    "pytest",    "py.test", "pytest-3", "tox",      "nox",    "jest",  "vitest",
    "mocha",     "jasmine", "ava",      "phpunit",  "pest",   "rspec", "ctest",
    "nosetests", "nose2",   "behave",   "cucumber", "busted", "tap"};

// Flags that make a test runner list, describe or build its tests instead.
constexpr std::string_view kNoRunFlags[] = {
    "--collect-only", "--co",    "--fixtures",  "--fixtures-per-test", "--markers", "--version",
    "--help",         "-h",      "--listTests", "--list-tests",        "--list",    "-list",
    "--show-only",    "--no-run"};

// What the tables can say about a subcommand. apply() turns it into a Verdict plus whatever has to
// be recorded in the Sink; run_rest means the words that follow are themselves a command to judge.
enum class Effect { tests, state, look, edits, other, run_rest };

// Tools whose subcommand says what they do. Aliases share a family.
struct Family {
  std::string_view name;
  // The key into kSubcommands and kDefaults, shared by tools that take the same subcommands.
  std::string_view family;
};
// Each family named here, except "django", needs a row in kDefaults: family_verdict finds its way
// through that table, and without a row it returns Verdict::other before it looks at any
// subcommand. "django" is handed to django_verdict before that.
constexpr Family kFamilies[] = {{"go", "go"},
                                {"cargo", "cargo"},
                                {"dotnet", "dotnet"},
                                {"swift", "swift"},
                                {"mix", "mix"},
                                {"deno", "deno"},
                                {"bazel", "bazel"},
                                {"bazelisk", "bazel"},
                                {"meson", "meson"},
                                {"pip", "pip"},
                                {"pip3", "pip"},
                                {"conda", "conda"},
                                {"mamba", "conda"},
                                {"micromamba", "conda"},
                                {"poetry", "poetry"},
                                {"pdm", "pdm"},
                                {"pipenv", "pipenv"},
                                {"hatch", "hatch"},
                                {"uv", "uv"},
                                {"apt", "system"},
                                {"apt-get", "system"},
                                {"yum", "system"},
                                {"dnf", "system"},
                                {"apk", "system"},
                                {"brew", "system"},
                                {"gem", "system"},
                                {"zypper", "system"},
                                {"port", "system"},
                                {"snap", "system"},
                                {"bundle", "bundle"},
                                {"composer", "composer"},
                                {"rake", "rake"},
                                {"cmake", "cmake"},
                                {"django-admin", "django"}};

// One row groups the subcommands of a family that have the same effect. A family may have several
// rows, and find_subcommand takes the first that fits, so a word belongs in one row per family.
struct Subcommand {
  std::string_view family;
  std::string_view names;  // space-separated
  Effect effect;
};
// Options such as "--version" are listed among the subcommands on purpose: family_verdict skips
// leading options unless they are found here, so `pip --version` is a look by its own row rather
// than by the default for a bare `pip`.
constexpr Subcommand kSubcommands[] = {
    {"go", "test", Effect::tests},
    {"go", "build install get mod generate work clean", Effect::state},
    {"go", "vet list doc version env", Effect::look},
    {"go", "fmt", Effect::edits},
    {"cargo", "test t nextest", Effect::tests},
    {"cargo",
     "build b check c clippy install add remove rm update fetch clean new init doc vendor "
     "generate-lockfile",
     Effect::state},
    {"cargo", "fmt", Effect::edits},
    {"cargo", "tree metadata search version --version", Effect::look},
    {"dotnet", "test", Effect::tests},
    {"dotnet", "build restore add publish pack clean new remove tool", Effect::state},
    {"dotnet", "list --version --info", Effect::look},
    {"swift", "test", Effect::tests},
    {"swift", "build package", Effect::state},
    {"mix", "test", Effect::tests},
    {"mix", "compile deps.get deps.compile deps.update", Effect::state},
    {"mix", "format", Effect::edits},
    {"deno", "test", Effect::tests},
    {"deno", "fmt", Effect::edits},
    {"deno", "cache install compile", Effect::state},
    {"deno", "lint check info doc", Effect::look},
    {"bazel", "test coverage", Effect::tests},
    {"bazel", "build fetch sync clean", Effect::state},
    {"bazel", "query cquery aquery info version", Effect::look},
    {"meson", "test", Effect::tests},
    {"meson", "setup compile configure install dist", Effect::state},
    {"meson", "introspect", Effect::look},
    {"pip", "install uninstall download wheel", Effect::state},
    {"pip", "list show freeze check search index debug help inspect --version -V", Effect::look},
    {"conda", "install create remove uninstall update upgrade env clean", Effect::state},
    {"conda", "list info search --version", Effect::look},
    {"conda", "run", Effect::run_rest},
    {"poetry", "install add remove update lock build sync", Effect::state},
    {"poetry", "show check env version --version", Effect::look},
    {"poetry", "run", Effect::run_rest},
    {"pdm", "install add remove update lock sync build", Effect::state},
    {"pdm", "list show info", Effect::look},
    {"pdm", "run", Effect::run_rest},
    {"pipenv", "install uninstall update lock sync clean", Effect::state},
    {"pipenv", "graph check", Effect::look},
    {"pipenv", "run", Effect::run_rest},
    {"hatch", "test", Effect::tests},
    {"hatch", "build env version", Effect::state},
    {"hatch", "run", Effect::run_rest},
    {"uv", "sync add remove lock venv build tool", Effect::state},
    {"uv", "tree --version", Effect::look},
    {"uv", "run", Effect::run_rest},
    {"system",
     "install remove purge uninstall upgrade update add del reinstall autoremove tap link",
     Effect::state},
    {"system", "list search show info policy madison cache outdated", Effect::look},
    {"bundle", "install update add lock", Effect::state},
    {"bundle", "exec", Effect::run_rest},
    {"bundle", "list show info check", Effect::look},
    {"composer", "install update require remove dump-autoload dumpautoload create-project",
     Effect::state},
    {"composer", "test", Effect::tests},
    {"composer", "show info list validate", Effect::look},
    {"cmake", "--version --help", Effect::look}};

// What a family does with no subcommand, and with one it does not list.
struct Defaults {
  std::string_view family;
  Effect none;
  Effect unknown;
};
// Bare `bundle` installs and bare `rake` runs its default task, so they count as state, while bare
// `go` or `cargo` only prints help. The cmake family is the one whose unknown word is state as
// well: its operand is usually a directory, as in `cmake ..`, and configuring writes the build
// tree.
constexpr Defaults kDefaults[] = {
    {"go", Effect::look, Effect::other},      {"cargo", Effect::look, Effect::other},
    {"dotnet", Effect::look, Effect::other},  {"swift", Effect::state, Effect::other},
    {"mix", Effect::state, Effect::other},    {"deno", Effect::other, Effect::other},
    {"bazel", Effect::look, Effect::other},   {"meson", Effect::look, Effect::other},
    {"pip", Effect::look, Effect::other},     {"conda", Effect::look, Effect::other},
    {"poetry", Effect::look, Effect::other},  {"pdm", Effect::look, Effect::other},
    {"pipenv", Effect::state, Effect::other}, {"hatch", Effect::look, Effect::other},
    {"uv", Effect::look, Effect::other},      {"system", Effect::look, Effect::other},
    {"bundle", Effect::state, Effect::other}, {"composer", Effect::look, Effect::other},
    {"rake", Effect::state, Effect::other},   {"cmake", Effect::state, Effect::state}};

// npm, yarn, pnpm and bun: subcommands that install and that only look.
constexpr std::string_view kPackageInstalls[] = {
    "install", "i",       "ci",   "add",    "remove", "rm",      "uninstall",
    "un",      "unlink",  "link", "update", "up",     "upgrade", "prune",
    "dedupe",  "rebuild", "init", "create", "pack",   "publish"};
constexpr std::string_view kPackageLooks[] = {
    "ls",  "list",    "ll",     "la",     "view",   "info",    "show", "outdated",
    "why", "explain", "help",   "config", "get",    "version", "-v",   "--version",
    "bin", "root",    "prefix", "whoami", "search", "audit"};
// Their value is a separate word that must not be taken for the subcommand: in `npm --prefix web
// test`, "web" is a directory and "test" is the command.
constexpr std::string_view kPackageLongValues[] = {"--prefix", "--dir", "--filter", "--workspace",
                                                   "--cwd"};
// Options of `uv run`, `conda run` and the like that take a value.
constexpr std::string_view kRunValueOptions[] = {
    "-n",          "-p",        "--name",    "--prefix",   "--with", "--python",
    "--directory", "--project", "--package", "--env-file", "-e",     "--env"};
// lifecycle_verdict skips the word after each of these, so that in `mvn -pl core test` the module
// "core" is not counted as a goal.
constexpr std::string_view kMavenValueOptions[] = {
    "-pl", "--projects", "-rf", "--resume-from",       "-f", "--file",
    "-s",  "--settings", "-P",  "--activate-profiles", "-T", "--threads",
    "-b",  "--builder",  "-gs", "--global-settings",   "-t", "--toolchains",
    "-l",  "--log-file"};
// Skipping the value matters most for "-x": in `gradle build -x test` the word "test" names the
// task left out, and reading it as a task would report a test run that does not happen.
constexpr std::string_view kGradleValueOptions[] = {"-p",
                                                    "--project-dir",
                                                    "-b",
                                                    "--build-file",
                                                    "-c",
                                                    "--settings-file",
                                                    "-x",
                                                    "--exclude-task",
                                                    "--tests",
                                                    "-I",
                                                    "--init-script",
                                                    "-g",
                                                    "--gradle-user-home"};
// Matched against the task name without its project path, so `gradle app:dependencies` is found
// too. One task outside this list is enough to make the whole call more than a look.
constexpr std::string_view kGradleLooks[] = {"tasks", "dependencies", "projects", "properties",
                                             "help"};


// Plain ASCII range check, independent of the locale and well defined for negative char values,
// which std::islower is not.
bool lower_letter(char c) {
  return c >= 'a' && c <= 'z';
}

Verdict apply(Effect effect, Args rest, Sink& sink);

// uv run pytest, poetry run test, bundle exec rspec: what the rest does; a
// project script named like a test target runs tests.
Verdict run_rest_verdict(Args rest, Sink& sink) {
  // Finds where the inner command starts. For `conda run -n env pytest` the words here are "-n",
  // "env", "pytest": "-n" takes a value, so the index goes from 0 to 2. A form like "--with=x" is
  // not in the list and counts as one word, as does a lone "--".
  std::size_t index = 0;
  while (index < rest.size() && rest[index].text.starts_with('-')) {
    const std::string_view option = rest[index].text;
    index += (listed(option, kRunValueOptions) ? 2 : 1);
  }
  // Also catches a value option at the very end, whose missing value pushes the index one past the
  // size; subspan must not be reached with that.
  if (index >= rest.size()) return Verdict::other;
  const Args command = rest.subspan(index);
  // Asked before the general lookup, because a project script called "test" or "test:unit" is no
  // known command and would otherwise not be seen as a test run.
  if (test_target(command[0].text)) return test_runner_verdict(command.subspan(1), sink);
  return command_verdict(command, sink, {});
}

// The result has two parts: the Verdict returned and the facts recorded in the sink. A state
// change or an edit returns Verdict::other, so a caller that looks at the verdict alone misses it;
// a look leaves the sink untouched.
Verdict apply(Effect effect, Args rest, Sink& sink) {
  switch (effect) {
    case Effect::tests: return test_runner_verdict(rest, sink);
    case Effect::state: sink.state(); return Verdict::other;
    case Effect::look: return Verdict::look;
    case Effect::edits:
      // With this flag a formatter such as `cargo fmt --check` reports differences and writes
      // nothing, so it must be tested before the edit is recorded.
      if (has_word(rest, "--check")) return Verdict::look;
      // The formatter picks the files itself, so the edit is recorded under the empty name, which
      // ToolEffects::edits uses for a file the call does not name.
      sink.edit(std::string_view());
      return Verdict::other;
    case Effect::run_rest: return run_rest_verdict(rest, sink);
    case Effect::other: break;
  }
  return Verdict::other;
}

// Points into the constant table, so the result stays valid for good; null when the family does
// not list the word.
const Subcommand* find_subcommand(std::string_view family, std::string_view sub) {
  for (const Subcommand& entry : kSubcommands) {
    if (entry.family == family && in_list(entry.names, sub)) return &entry;
  }
  return nullptr;
}

// Judges a tool in three steps: skip the options before the subcommand, find the family's
// defaults, then go from the special cases to the subcommand table and last to the default for an
// unknown word.
Verdict family_verdict(std::string_view family, Args args, Sink& sink) {
  if (family == "django") return django_verdict(args, sink);
  // Options before the subcommand: cargo +nightly test, pip -q install, apt-get -y install.
  std::size_t index = 0;
  while (index < args.size()) {
    const std::string_view text = args[index].text;
    // "+nightly" in `cargo +nightly test` selects a toolchain and is skipped like an option. A
    // lone "-" is not an option and ends the search.
    const bool option = text.starts_with('+') || (text.starts_with('-') && text.size() > 1);
    // An option that is itself listed as a subcommand stops the skipping, so `cargo --version`
    // reaches its own row instead of running off the end of the arguments.
    if (!option || find_subcommand(family, text) != nullptr) break;
    ++index;
  }
  for (const Defaults& defaults : kDefaults) {
    if (defaults.family != family) continue;
    // No subcommand is left, either because there were no arguments or because all of them were
    // options, as in `apt-get -y`.
    if (index >= args.size()) return apply(defaults.none, {}, sink);
    const std::string_view sub = args[index].text;
    const Args rest = args.subspan(index + 1);
    // `uv pip install x` behaves as pip does, so the words after "pip" go through the pip family.
    // This comes before the table lookup, since "pip" is not a uv row and would fall to the
    // unknown default.
    if (family == "uv" && sub == "pip") return pip_verdict(rest, sink);
    // Rake tasks are defined by the project, so there is no table for them and the name has to
    // tell: `rake test:units` runs tests, `rake db:migrate` falls through to Verdict::other.
    if (family == "rake" && test_target(sub)) return test_runner_verdict(rest, sink);
    if (const Subcommand* entry = find_subcommand(family, sub)) {
      return apply(entry->effect, rest, sink);
    }
    return apply(defaults.unknown, rest, sink);
  }
  return Verdict::other;
}

// Judges a project script by its name alone, as its body is not at hand. The test check comes
// first, so "build:test" counts as tests and not as a build, while "build" and "build:css" change
// state.
Verdict package_script_verdict(std::string_view script, Args rest, Sink& sink) {
  if (test_target(script)) return test_runner_verdict(rest, sink);
  if (script == "build" || script == "compile" || script.starts_with("build:")) {
    sink.state();
  }
  return Verdict::other;
}

// npm, yarn, pnpm, bun.
Verdict node_package_verdict(std::string_view name, Args args, Sink& sink) {
  // Walks the manager's own options up to the first operand, which is the subcommand. What follows
  // it is left in options.rest() for the subcommand's own handling.
  Options options(args, "Cw", {}, kPackageLongValues, true);
  const Word* sub = nullptr;
  while (options.next()) {
    if (options.operand() != nullptr) {
      sub = options.operand();
      break;
    }
    if (options.is("--version") || options.is('v')) return Verdict::look;
  }
  if (sub == nullptr) {
    if (name == "npm") return Verdict::look;
    sink.state();  // yarn alone installs
    return Verdict::other;
  }
  const Args rest = options.rest();
  const std::string_view command = sub->text;
  // Only the exact built-in names are matched here. `yarn test:unit` is a project script and gets
  // its test verdict further down, from package_script_verdict.
  if (command == "test" || command == "t" || command == "tst") {
    return test_runner_verdict(rest, sink);
  }
  if (command == "run" || command == "run-script") {
    // `npm run` has options of its own before the script name, as in `npm run --silent test`, so
    // the remaining words are walked again to find the first operand.
    Options script(rest, "", {}, {}, true);
    while (script.next()) {
      if (script.operand() != nullptr) {
        return package_script_verdict(script.operand()->text, script.rest(), sink);
      }
    }
    return Verdict::look;  // lists the scripts
  }
  if (command == "exec" || command == "x" || command == "dlx") return run_rest_verdict(rest, sink);
  if (listed(command, kPackageInstalls)) {
    sink.state();
    return Verdict::other;
  }
  if (listed(command, kPackageLooks)) return Verdict::look;
  // npm runs a project script or a binary only through a subcommand such as `run` or `exec`, so an
  // unlisted word ends here. The other three accept a bare script or binary name, which the steps
  // below sort out.
  if (name == "npm") return Verdict::other;
  // yarn jest, pnpm vitest, bun x.ts: a binary, a file or a project script.
  if (test_runner_name(command)) return test_runner_verdict(rest, sink);
  // A dot or a slash marks a file. This has to precede the script-name check: in `bun test.ts` the
  // piece before the dot is "test", and test_target would take the file for a test target.
  if (command.find('.') != std::string_view::npos || command.find('/') != std::string_view::npos) {
    return script_verdict(*sub, rest, sink);
  }
  return package_script_verdict(command, rest, sink);
}

// make, gmake, ninja: the targets say.
Verdict make_verdict(std::string_view name, Args args, Sink& sink) {
  // The two programs give different letters to options with a value, so the set depends on the
  // name; "-t" takes one in ninja, where it names a subtool, but not in make.
  Options options(args, name == "ninja" ? "Cfjlkdt" : "CfIoWl", "j");
  bool tests = false, targets = false;
  while (options.next()) {
    // Returns from inside the loop, before anything is recorded, so the flag wins wherever it
    // stands: `make test -n` is a look even though a test target was already seen.
    if (options.is('n') || options.is('q') || options.is("--dry-run") ||
        options.is("--just-print") || options.is("--question") || options.is("--recon") ||
        (name == "ninja" && options.is('t'))) {
      return Verdict::look;
    }
    const Word* operand = options.operand();
    // `make CC=clang check` has one target; the assignment sets a variable and is passed over.
    if (operand == nullptr || assignment(*operand)) continue;
    // A bare number is taken as the job count of "-j" written as a separate word, not as a target:
    // `make -j 4 test` has the single target "test".
    if (operand->text.find_first_not_of("0123456789") == std::string_view::npos) continue;
    targets = true;
    if (test_target(operand->text)) tests = true;
  }
  // One test target among several decides the call, so `make all check` is a test run. The runner
  // gets no arguments, since make's own words are not flags of a test program.
  if (tests) return test_runner_verdict({}, sink);
  if (!targets && has_word(args, "--version")) return Verdict::look;
  sink.state();
  return Verdict::other;
}

// mvn and gradle: goals and tasks are the operands.
Verdict lifecycle_verdict(bool maven, Args args, Sink& sink) {
  bool tests = false, tasks = false, looks_only = true, skip_tests = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view text = args[i].text;
    if (text.starts_with('-')) {
      if (text.starts_with("-DskipTests") || text == "-Dmaven.test.skip=true" ||
          text == "-Dmaven.test.skip") {
        skip_tests = true;
      }
      // Steps over the option's value; the loop's own increment then moves past it. If the value
      // is missing, the loop simply ends.
      if (maven ? listed(text, kMavenValueOptions) : listed(text, kGradleValueOptions)) ++i;
      continue;
    }
    tasks = true;
    // Cuts the project path or plug-in prefix: ":app:test" gives "test". Without a colon rfind
    // returns npos, and npos + 1 wraps to 0, which keeps the whole text.
    const std::string_view task = text.substr(text.rfind(':') + 1);
    // Maven's "verify" comes after the test phase in its lifecycle, so it runs the tests although
    // its name does not say so.
    if (test_target(task) || (maven && (text == "verify" || text.ends_with(":test")))) {
      tests = true;
    }
    if (maven || !listed(task, kGradleLooks)) looks_only = false;
  }
  // When the tests are skipped the goals still compile or package, so `mvn test -DskipTests` goes
  // on to be recorded as a state change.
  if (tests && !skip_tests) return test_runner_verdict({}, sink);
  // Without any task, only a version or help flag makes the call a look; otherwise the project's
  // default tasks are assumed to run and change state.
  if (!tasks) {
    if (has_word(args, "--version") || has_word(args, "-v") || has_word(args, "--help")) {
      return Verdict::look;
    }
  } else if (looks_only) {
    return Verdict::look;
  }
  sink.state();
  return Verdict::other;
}

}  // namespace

bool test_runner_name(std::string_view name) {
  return listed(name, kTestRunners);
}

// The flag may stand anywhere, also after "--", so both `pytest --co tests` and `cargo test --
// --list` match. Words are compared whole: "-h" does not match "--host".
bool lists_without_running(Args args) {
  for (const Word& arg : args) {
    if (listed(arg.text, kNoRunFlags)) return true;
  }
  return false;
}

// Decides from a name alone whether a make target, package script, task or command stands for
// tests. Whole words are required, so "latest" and "contest" do not match although they end in
// "test".
bool test_target(std::string_view name) {
  // integrationTest, unitTests: a camel-case word ending in Test or Check.
  for (std::string_view tail : {"Test", "Tests", "Check"}) {
    // The tail must follow a lower-case letter: "integrationTest" has 'n' before "Test" and
    // matches, while "Test" alone has nothing before it and does not. The size test also keeps the
    // index from going below zero.
    if (name.size() > tail.size() && name.ends_with(tail) &&
        lower_letter(name[name.size() - tail.size() - 1])) {
      return true;
    }
  }
  // test, check, test:unit, unit-tests, test_all: one piece between separators.
  std::size_t start = 0;
  // Using <= lets start equal the size, where substr still gives an empty piece. After the last
  // piece end is the size, so start becomes size + 1 and the loop ends before substr could throw.
  // For "unit-tests" the pieces are "unit" (0 to 4) and "tests" (5 to 10).
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("-_:./", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view piece = name.substr(start, end - start);
    if (piece == "test" || piece == "tests" || piece == "check" || piece == "unittest" ||
        piece == "unittests" || piece == "pytest") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

Verdict pip_verdict(Args args, Sink& sink) {
  return family_verdict("pip", args, sink);
}

// Dispatches on the command name. `handled` tells a known tool without a special verdict from an
// unknown name, since both return Verdict::other: it is set at the start and cleared only when no
// branch has matched.
Verdict build_tool_verdict(std::string_view name, Args args, Sink& sink, bool& handled) {
  handled = true;
  if (test_runner_name(name)) {
    // "-N" is ctest's short form of "--show-only". It is tested for ctest alone and is not part of
    // kNoRunFlags.
    if (name == "ctest" && (has_word(args, "-N") || has_word(args, "--show-only"))) {
      return Verdict::look;
    }
    return test_runner_verdict(args, sink);
  }
  for (const Family& family : kFamilies) {
    if (family.name == name) return family_verdict(family.family, args, sink);
  }
  if (name == "npm" || name == "yarn" || name == "pnpm" || name == "bun") {
    return node_package_verdict(name, args, sink);
  }
  // These run a program from a package, so what counts is the command they are given: `npx jest`
  // is judged as `jest`. With pipx the word "run" comes first and is dropped, so `pipx run tox` is
  // judged as `tox`.
  if (name == "npx" || name == "bunx" || name == "pnpx" || name == "uvx" || name == "pipx") {
    if (name == "pipx" && !args.empty() && args[0].text != "run") {
      sink.state();  // pipx install
      return Verdict::other;
    }
    return run_rest_verdict(name == "pipx" ? args.subspan(1) : args, sink);
  }
  if (name == "make" || name == "gmake" || name == "ninja") return make_verdict(name, args, sink);
  if (name == "mvn" || name == "mvnw") return lifecycle_verdict(true, args, sink);
  if (name == "gradle" || name == "gradlew") return lifecycle_verdict(false, args, sink);
  if (name == "coverage") return coverage_verdict(args, sink);
  constexpr std::string_view kCompilers[] = {"gcc",     "g++",      "cc",    "c++", "clang",
                                             "clang++", "javac",    "rustc", "tsc", "go-build",
                                             "nvcc",    "gfortran", "ld"};
  // A compiler writes its output files, which is recorded as a state change and not as an edit of
  // a named file. With "--version" or "--help" it only prints.
  if (listed(name, kCompilers)) {
    if (has_word(args, "--version") || has_word(args, "--help")) return Verdict::look;
    sink.state();
    return Verdict::other;
  }
  handled = false;
  return Verdict::other;
}

}  // namespace kelto::sdk::effects
