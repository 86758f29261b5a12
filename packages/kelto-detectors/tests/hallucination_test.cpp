// hallucination: its contract and what it reports for given observations.
#include "detector_testing.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kelto::detectors {
namespace {

KELTO_DETECTOR_CONTRACT(hallucination, "Detects references to non-existent files/APIs",
                        R"([{"file_reference":"no/such/dir/kelto-missing.txt"}])");

class HallucinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own: the tests run side by side in separate processes.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelto-hallucination-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "src");
    std::ofstream(dir_ / "src" / "main.rs") << "fn main() {}\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static Expected missing(const std::string& reference) {
    return {json::array({reference, "file"}).dump(),
            "Agent referenced non-existent file: " + reference,
            "File '" + reference + "' not found",
            "nudge",
            1.0,
            Severity::warning};
  }

  std::vector<Detection> detect(const harness::DetectorPtr& detector,
                                std::initializer_list<std::string> references) {
    json list = json::array();
    for (const std::string& reference : references) list.push_back({{"file_reference", reference}});
    return detector->detect(kAgent, observations_from(list.dump()));
  }

  std::filesystem::path dir_;
};

TEST_F(HallucinationTest, RelativeReferencesResolveAgainstTheWorkingDirectory) {
  const std::string here = "kelto-hallucination-probe.txt";
  std::ofstream(std::filesystem::current_path() / here) << "x";
  const auto found = detect(make_hallucination(), {here, "src/kelto-no-such-file.rs", "."});
  std::filesystem::remove(std::filesystem::current_path() / here);
  expect_detections("hallucination", found, {missing("src/kelto-no-such-file.rs")});
}

TEST_F(HallucinationTest, AnAbsoluteReferenceIsLookedUpUnchanged) {
  const std::string present = (dir_ / "src" / "main.rs").string();
  const std::string absent = (dir_ / "src" / "lib.rs").string();
  HallucinationParams params;
  params.project_root = (dir_ / "src").string();
  const auto found = detect(make_hallucination(params), {present, absent, "main.rs", "lib.rs"});
  expect_detections("hallucination", found, {missing(absent), missing("lib.rs")});
}

TEST_F(HallucinationTest, APathThatCannotBeReadCountsAsMissing) {
  HallucinationParams params;
  params.project_root = dir_.string();
  // A regular file on the way, a symbolic link to itself and a name too long
  // for the file system make the look-up fail rather than say "absent".
  std::filesystem::create_symlink("cycle", dir_ / "cycle");
  const std::string too_long(300, 'n');
  const auto found = detect(make_hallucination(params), {"src/main.rs/inner", "src", "src/main.rs",
                                                         "cycle", too_long, "ünïcode/файл.txt"});
  expect_detections("hallucination", found,
                    {missing("src/main.rs/inner"), missing("cycle"), missing(too_long),
                     missing("ünïcode/файл.txt")});
  EXPECT_TRUE(
      make_hallucination()
          ->detect(kAgent, observations_from(R"([{"file_reference":5},{"file_reference":null}])"))
          .empty());
}

// The system reads a name only up to a NUL; what comes before it may exist
// ("" is the root itself), but the name as written cannot.
TEST_F(HallucinationTest, ANameHoldingNulNeverExists) {
  HallucinationParams params;
  params.project_root = dir_.string();
  const std::string nul_only(1, '\0');
  const std::string present_then_junk = std::string("src/main.rs") + '\0' + "junk";
  const auto found =
      detect(make_hallucination(params), {nul_only, present_then_junk, "src/main.rs"});
  expect_detections("hallucination", found, {missing(nul_only), missing(present_then_junk)});
}

}  // namespace
}  // namespace kelto::detectors
