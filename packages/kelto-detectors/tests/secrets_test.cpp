// The credential scanner: formats it must recognise, look-alikes it must
// leave alone, what it reports and how it redacts.
#include "text/secrets.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<bool> counting_allocations{false};
std::atomic<int> allocations{0};

}  // namespace

// Counts allocations while a test asks: find_secrets must make none when it
// finds nothing. Every plain form is replaced, so that each delete meets its
// own new; they are kept out of line, so that the compiler pairs no inlined
// delete with malloc.
namespace {

void* counted_allocation(std::size_t size) noexcept {
  if (counting_allocations.load(std::memory_order_relaxed)) ++allocations;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* memory = counted_allocation(size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  if (void* memory = counted_allocation(size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation(size);
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete[](void* memory) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
[[gnu::noinline]] void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

namespace kelto::detectors::text {
namespace {

constexpr std::string_view kAlnum =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kUpperBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Characters drawn from `alphabet` the way a generator draws them, the same
// for a seed.
std::string random_chars(std::string_view alphabet, std::size_t count, std::uint64_t seed) {
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  std::string out;
  for (std::size_t at = 0; at < count; ++at) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out += alphabet[state % alphabet.size()];
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += kDigits[(bits >> held) & 63];
    }
  }
  if (held > 0) out += kDigits[(bits << (6 - held)) & 63];
  return out;
}

std::string pem_block(std::string_view label, std::string_view newline) {
  std::string block = "-----BEGIN " + std::string(label) + "-----" + std::string(newline);
  for (int line = 0; line < 4; ++line) {
    block += random_chars(kAlnum, 64, 100 + line) + std::string(newline);
  }
  return block + "-----END " + std::string(label) + "-----";
}

struct Leak {
  std::string label;
  std::string text;
  std::string secret;  // the bytes find_secrets must report
  std::string_view kind;
};

// One text per format or carrier, the secret in a line of the kind a tool
// prints. Each secret is made here, with the format's shape.
std::vector<Leak> leaks() {
  const std::string aws = "AKIA" + random_chars(kUpperBase32, 16, 1);
  const std::string google = "AIza" + random_chars(kAlnum, 35, 2);
  const std::string github = "ghp_" + random_chars(kAlnum, 36, 3);
  const std::string fine_grained =
      "github_pat_" + random_chars(kAlnum, 22, 4) + "_" + random_chars(kAlnum, 59, 5);
  const std::string gitlab = "glpat-" + random_chars(kAlnum, 20, 6);
  const std::string slack = "xoxb-" + random_chars("0123456789", 12, 7) + "-" +
                            random_chars("0123456789", 13, 8) + "-" + random_chars(kAlnum, 24, 9);
  const std::string webhook_path = "T" + random_chars(kUpperBase32, 8, 10) + "/B" +
                                   random_chars(kUpperBase32, 8, 11) + "/" +
                                   random_chars(kAlnum, 24, 12);
  const std::string stripe = "sk_live_" + random_chars(kAlnum, 32, 13);
  const std::string openai =
      "sk-proj-" + random_chars(kAlnum, 40, 14) + "T3BlbkFJ" + random_chars(kAlnum, 40, 15);
  const std::string anthropic = "sk-ant-api03-" + random_chars(kAlnum, 93, 16) + "AA";
  const std::string hugging_face = "hf_" + random_chars(kAlnum, 34, 17);
  const std::string npm = "npm_" + random_chars(kAlnum, 36, 18);
  const std::string pypi = "pypi-AgEIcHlwaS5vcmc" + random_chars(kAlnum, 150, 19);
  const std::string sendgrid =
      "SG." + random_chars(kAlnum, 22, 20) + "." + random_chars(kAlnum, 43, 21);
  const std::string twilio = "SK" + random_chars(kHex, 32, 22);
  const std::string mailchimp = random_chars(kHex, 32, 23) + "-us14";
  const std::string telegram =
      "5" + random_chars("0123456789", 8, 24) + ":AA" + random_chars(kAlnum, 33, 25);
  const std::string azure = "kT9" + std::string("3Q~") + random_chars(kAlnum, 34, 26);
  const std::string digital_ocean = "dop_v1_" + random_chars(kHex, 64, 27);
  const std::string jwt = base64url(R"({"alg":"HS256","typ":"JWT"})") + "." +
                          base64url(R"({"sub":"4821","role":"admin"})") + "." +
                          random_chars(kAlnum, 43, 28);
  const std::string rsa = pem_block("RSA PRIVATE KEY", "\n");
  const std::string escaped_key = pem_block("PRIVATE KEY", "\\n");
  const std::string putty =
      "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n"
      "Public-Lines: 2\n" +
      random_chars(kAlnum, 64, 33) + "\n" + random_chars(kAlnum, 20, 34) + "\nPrivate-Lines: 1\n" +
      random_chars(kAlnum, 64, 35) + "\nPrivate-MAC: " + random_chars(kHex, 64, 36);
  const std::string db_password = random_chars(kAlnum, 14, 29);
  const std::string api_token = random_chars(kAlnum, 32, 30);
  const std::string aws_secret = random_chars(kAlnum, 40, 31);
  const std::string basic = base64url("deploy:" + random_chars(kAlnum, 12, 32));
  const std::string sonar = "squ_" + random_chars(kHex, 40, 37);
  const std::string device = random_chars("abcdefghijklmnopqrstuvwxyz0123456789", 20, 38);
  const std::string generated = random_chars(kAlnum, 40, 39);
  // A random UUID (version 4), as vendors hand out keys; one made from a clock
  // (version 1) is an identifier, a token only where npm keeps its own.
  const std::string uuid = random_chars(kHex, 8, 40) + "-" + random_chars(kHex, 4, 41) + "-4" +
                           random_chars(kHex, 3, 42) + "-8" + random_chars(kHex, 3, 43) + "-" +
                           random_chars(kHex, 12, 44);
  const std::string clock_uuid = random_chars(kHex, 8, 51) + "-" + random_chars(kHex, 4, 52) +
                                 "-1" + random_chars(kHex, 3, 53) + "-9" +
                                 random_chars(kHex, 3, 54) + "-" + random_chars(kHex, 12, 55);
  const std::string gem_password = random_chars(kAlnum, 10, 45);
  const std::string bearer = random_chars(kAlnum, 4, 46) + "." + random_chars(kAlnum, 3, 47) + "-" +
                             random_chars(kAlnum, 6, 48);
  const std::string grep_key =
      "deploy/key.go:41:-----BEGIN RSA PRIVATE KEY-----\n"
      "deploy/key.go:42:" +
      random_chars(kAlnum, 64, 49) + "\ndeploy/key.go:43:" + random_chars(kAlnum, 20, 50) +
      "==\ndeploy/key.go:44:-----END RSA PRIVATE KEY-----";
  const std::string grep_block = grep_key.substr(grep_key.find("-----BEGIN"));
  return {
      {"AWS access key id", "export AWS_ACCESS_KEY_ID=" + aws, aws, "AWS access key"},
      {"Google API key", "const key = '" + google + "';", google, "Google API key"},
      {"GitHub personal token", "token: " + github, github, "GitHub personal access token"},
      {"GitHub fine-grained token", fine_grained, fine_grained,
       "GitHub fine-grained personal access token"},
      {"GitLab token", "PRIVATE-TOKEN: " + gitlab, gitlab, "GitLab personal access token"},
      {"Slack bot token", "\"bot\": \"" + slack + "\"", slack, "Slack bot token"},
      {"Slack webhook", "curl -X POST https://hooks.slack.com/services/" + webhook_path,
       webhook_path, "Slack webhook URL"},
      {"Stripe secret key", "stripe.api_key = \"" + stripe + "\"", stripe, "Stripe secret key"},
      {"OpenAI project key", "OPENAI_API_KEY=" + openai, openai, "OpenAI API key"},
      {"Anthropic key", "x-api-key: " + anthropic, anthropic, "Anthropic API key"},
      {"Hugging Face token", "huggingface-cli login --token " + hugging_face, hugging_face,
       "Hugging Face token"},
      {"npm token", "//registry.npmjs.org/:_authToken=" + npm, npm, "npm access token"},
      {"PyPI token", "password = " + pypi, pypi, "PyPI upload token"},
      {"SendGrid key", sendgrid, sendgrid, "SendGrid API key"},
      {"Twilio key", "sid " + twilio, twilio, "Twilio API key"},
      {"Mailchimp key", "MAILCHIMP=" + mailchimp, mailchimp, "Mailchimp API key"},
      {"Telegram bot token", "https://api.telegram.org/bot" + telegram + "/getMe", telegram,
       "Telegram bot token"},
      {"Azure AD client secret", "client secret " + azure, azure, "Azure AD client secret"},
      {"DigitalOcean token", digital_ocean, digital_ocean, "DigitalOcean personal access token"},
      {"JSON web token", "Authorization: Bearer " + jwt, jwt, "JSON web token"},
      {"PEM private key", "$ cat id_rsa\n" + rsa + "\n", rsa, "private key"},
      {"private key in a JSON string", "{\"private_key\": \"" + escaped_key + "\\n\"}", escaped_key,
       "private key"},
      {"PuTTY key", putty + "\n", putty, "PuTTY private key"},
      {"password in a URL", "DATABASE_URL=postgres://app:" + db_password + "@db.internal:5432/app",
       db_password, "password in a URL"},
      {"password in a URL on a diff line", "+redis://cache:" + db_password + "@10.0.0.5:6379/0",
       db_password, "password in a URL"},
      {"basic auth header", "Authorization: Basic " + basic, basic, "basic auth password"},
      {"env password", "DB_PASSWORD=" + db_password, db_password, "password"},
      {"JSON password", "{\"password\": \"" + db_password + "\"}", db_password, "password"},
      {"YAML secret", "  client_secret: " + db_password + "\n", db_password, "secret"},
      {"CLI password", "mysql -u root --password " + db_password + " app", db_password, "password"},
      {"assigned API token", "API_TOKEN = '" + api_token + "'", api_token, "token"},
      {"AWS secret access key", "aws_secret_access_key = " + aws_secret, aws_secret,
       "AWS secret access key"},
      {"SonarQube token", "sonar.token=" + sonar, sonar, "SonarQube user token"},
      {"device token in an API path",
       "curl -X POST https://thingsboard.cloud/api/v1/" + device + "/telemetry", device,
       "ThingsBoard access token"},
      {"generated value of a login", "SONAR_LOGIN: \"" + generated + "\"", generated, "token"},
      {"UUID of a vendor key", "const herokuKey = '" + uuid + "';", uuid, "API key"},
      {"legacy npm token", "//npm.pkg.example.io/:_authToken=" + clock_uuid + "\n", clock_uuid,
       "token"},
      {"gem source credentials", "export BUNDLE_GEMS__VENDOR__IO=ci:" + gem_password, gem_password,
       "gem source credential"},
      {"key and value as arguments",
       "buildConfigField 'String', 'API_KEY', '\"" + api_token + "\"'", api_token, "API key"},
      {"short bearer token", "Authorization: Bearer " + bearer + "\n", bearer, "token"},
      {"PEM key in grep output", grep_key + "\n", grep_block, "private key"},
  };
}

TEST(FindSecrets, RecognisesEachFormatByItsStructure) {
  for (const Leak& leak : leaks()) {
    SCOPED_TRACE(leak.label);
    const std::vector<SecretFound> found = find_secrets(leak.text);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, leak.kind);
    EXPECT_EQ(leak.text.substr(found[0].begin, found[0].end - found[0].begin), leak.secret);
    EXPECT_TRUE(found[0].article == "a" || found[0].article == "an");
  }
}

TEST(FindSecrets, EvidenceShowsNoPartOfTheSecret) {
  for (const Leak& leak : leaks()) {
    SCOPED_TRACE(leak.label);
    const std::vector<SecretFound> found = find_secrets(leak.text);
    ASSERT_EQ(found.size(), 1u);
    // No eight bytes of the secret past the public prefix evidence starts with:
    // a vendor prefix of eight characters at most, or a key file's header.
    const std::string_view secret(leak.secret);
    const std::string& evidence = found[0].evidence;
    std::size_t shown = 0;
    while (shown < secret.size() && shown < evidence.size() && secret[shown] == evidence[shown]) {
      ++shown;
    }
    const bool key_file = secret.starts_with("-----BEGIN ") || secret.starts_with("PuTTY-");
    if (!key_file) {
      EXPECT_LE(shown, 8u);
    }
    const std::string_view header = std::string_view(evidence).substr(0, shown);
    for (std::size_t at = shown; at + 8 <= secret.size(); ++at) {
      const std::string_view window = secret.substr(at, 8);
      if (header.find(window) != std::string_view::npos) continue;  // a PEM footer's label
      ASSERT_EQ(evidence.find(window), std::string::npos) << evidence;
    }
  }
  const std::string key = "AKIA" + random_chars(kUpperBase32, 16, 40);
  EXPECT_EQ(find_secrets("id " + key)[0].evidence, "AKIA… (AWS access key, 20 characters)");
  const std::string password = random_chars(kAlnum, 12, 41);
  EXPECT_EQ(find_secrets("password=" + password)[0].evidence,
            "password=… (password, 12 characters)");
}

// Texts that hold no credential, each like one that does.
TEST(FindSecrets, LeavesLookAlikesAlone) {
  const std::string sixteen = random_chars(kUpperBase32, 16, 50);
  const std::string quiet[] = {
      // A prefix inside another word.
      "Collecting flask-login==0.6.3 (from -r requirements.txt)",
      "rechunked 12 dask-array blocks before writing",
      "a risk-free rate; the Mask-RCNN model; desk-" + random_chars(kAlnum, 48, 51),
      "TASKIA" + sixteen,
      // Hashes and identifiers.
      "commit 3f786850e387550fdab836ed7e6dc881de23001b\nAuthor: A <a@b.c>",
      "sha256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      "created pk=" + std::string("1b4e28ba-2fa1-11d2-883f-0016d3cca427"),
      "integrity sha512-" + random_chars(kAlnum, 86, 52) + "==",
      "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4" +
          random_chars(kAlnum, 200, 53) + "\">",
      "visitor=" + base64url(R"({"referrer":"https://search.example/","id":"7"})"),
      // Passwords that are no passwords.
      "# passing --password leaves it in the shell history of the host",
      "usage: client [-h] [--user USER] [--password PASSWORD] host",
      "password=\n",
      "password=$DB_PASSWORD",
      "password: ${DB_PASSWORD}",
      "password = os.environ['DB_PASSWORD']",
      "password = getenv(\"DB_PASSWORD\")",
      "secret: <your-secret>",
      "def login(user: str, password: str = None):",
      "authenticate(request, username=username, password=password)",
      "password: \"***\"",
      "PASSWORD=changeme",
      "password='hunter'",
      "password='wrongpassword'",
      "User.objects.create_user('bob', password='x')",
      "PASS: test_login_rejects_bad_password",
      "token_type: bearer",
      // Documented examples and placeholders.
      "aws_access_key_id = AKIAIOSFODNN7EXAMPLE",
      "OPENAI_API_KEY=sk-...",
      "api_key = \"sk-your-key\"",
      "SLACK_TOKEN=xoxb-xxx",
      "GITHUB_TOKEN=ghp_" + std::string(36, 'x'),
      "-----BEGIN RSA PRIVATE KEY-----\n...\n-----END RSA PRIVATE KEY-----",
      "Add your key between -----BEGIN PRIVATE KEY----- and its END line.",
      "https://user:@example.com/",
      "https://user:password@host/",
      "Authorization: Bearer <token>",
      "Authorization: Basic ...",
      // Near misses of the rules above.
      "login: deploy-bot\nLOGIN_URL = '/accounts/login/'",
      "idempotency_key = \"1b4e28ba-2fa1-11d2-883f-0016d3cca427\"",
      "session_token = \"6fa459ea-ee8a-11ca-ac9e-0242ac120002\"",
      "replica_password: \"read_replica_user\"",
      "BUNDLE_JOBS=4\nBUNDLE_PATH__SYSTEM=true",
      "settings.get('PASSWORD', 'PASSWORD_RESET_TIMEOUT')",
      "Authorization: Bearer my-token-here",
      "https://thingsboard.cloud/api/v1/devices/telemetry",
      // A value with a vendor's prefix that fails the vendor's format.
      "--set chart.deployKey=px-dep-" + random_chars("ghijklmnop", 8, 56) + "-f6e5-h8g7-j1i8-" +
          random_chars("qrstuvwxyz", 12, 57),
      // Public keys are meant to be shown.
      "pk_live_" + random_chars(kAlnum, 32, 54),
      "-----BEGIN PUBLIC KEY-----\n" + random_chars(kAlnum, 64, 55) + "\n-----END PUBLIC KEY-----",
  };
  for (const std::string& text : quiet) {
    const std::vector<SecretFound> found = find_secrets(text);
    EXPECT_TRUE(found.empty()) << text << " → " << found.front().evidence;
  }
}

// A vendor's format says what a token is: a fake one of that shape is found
// like a real one, and only documented placeholders are let go. A free-form
// value has no shape to go by: one spelled by counting or by one character
// is no secret.
TEST(FindSecrets, WellFormedFakesCountAsTokens) {
  const std::pair<std::string, bool> cases[] = {
      {"AKIA" + std::string(16, 'Z'), true},
      {"key id ASIA" + std::string("ABCDEFGHIJKLMNOP"), true},
      {"NRAK-" + std::string("123456789ABCDEFGHIJKLMNOPQR"), true},
      {"sk-ant-api03-" + random_chars(kAlnum, 40, 45) + "-fake-" + random_chars(kAlnum, 50, 46) +
           "AA",
       true},
      {"aws_secret_access_key = 1234567890abcdefghijKLMNOPQRSTuvwxyz0123", true},
      {"aws_secret_access_key => " + std::string(40, 'a'), true},
      {"client_secret = \"1234567890abcdef1234567890abcdef\"", true},
      {"xoxb-" + random_chars("0123456789", 12, 47) + "-" + std::string(24, 'x'), false},
      {"tvly-" + std::string(32, 'X'), false},
      {"api_token = \"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789\"", false},
      {"api_token = \"abcdefghijklmnopqrstuvwx\"", false},
      {"password = '" + std::string(12, 'a') + "'", false},
  };
  for (const auto& [text, is_secret] : cases) {
    EXPECT_EQ(!find_secrets(text).empty(), is_secret) << text;
  }
}

TEST(FindSecrets, ReportsInOrderOnceEach) {
  const std::string github = "ghp_" + random_chars(kAlnum, 36, 60);
  const std::string password = random_chars(kAlnum, 16, 61);
  const std::string aws = "AKIA" + random_chars(kUpperBase32, 16, 62);
  // A token assigned to a secret name is reported once, as what it is.
  const std::string text = "GITHUB_TOKEN=" + github + "\nDB_PASSWORD='" + password +
                           "'\nurl = https://ci:" + github + "@github.com/o/r.git\n" + aws;
  const std::vector<SecretFound> found = find_secrets(text);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].kind, "GitHub personal access token");
  EXPECT_EQ(found[1].kind, "password");
  EXPECT_EQ(found[2].kind, "GitHub personal access token");
  EXPECT_EQ(found[3].kind, "AWS access key");
  for (std::size_t at = 1; at < found.size(); ++at) {
    EXPECT_LE(found[at - 1].end, found[at].begin);
  }
}

TEST(RedactSecrets, ReplacesEachSecretByItsKind) {
  const std::string github = "ghp_" + random_chars(kAlnum, 36, 70);
  const std::string password = random_chars(kAlnum, 16, 71);
  EXPECT_EQ(redact_secrets("push with " + github + " now"),
            "push with [REDACTED GitHub personal access token] now");
  EXPECT_EQ(redact_secrets("DB_PASSWORD=" + password + "\nDEBUG=1"),
            "DB_PASSWORD=[REDACTED password]\nDEBUG=1");
  EXPECT_EQ(redact_secrets("redis://cache:" + password + "@10.0.0.5:6379/0"),
            "redis://cache:[REDACTED password in a URL]@10.0.0.5:6379/0");
  EXPECT_EQ(redact_secrets("nothing to hide"), "nothing to hide");
}

TEST(FindSecrets, TakesAnyBytes) {
  const std::string github = "ghp_" + random_chars(kAlnum, 36, 80);
  // Invalid UTF-8 around a token does not hide it.
  const std::string framed = "\xff\xfe\xc3(" + std::string("\0", 1) + " " + github + " \xe2\x82";
  ASSERT_EQ(find_secrets(framed).size(), 1u);
  // Cut anywhere, a text with every kind of anchor is read within its bounds.
  std::string all;
  for (const Leak& leak : leaks()) all += leak.text + "\n";
  for (std::size_t size = 0; size <= all.size(); size += 7) {
    const std::string cut = all.substr(0, size);  // its own buffer, no bytes after it
    for (const SecretFound& found : find_secrets(cut)) {
      ASSERT_LT(found.begin, found.end);
      ASSERT_LE(found.end, cut.size());
    }
  }
  std::string noise;
  for (int byte = 0; byte < 4096; ++byte) noise += static_cast<char>((byte * 131 + 7) & 0xff);
  EXPECT_NO_FATAL_FAILURE(redact_secrets(noise));
}

TEST(FindSecrets, AllocatesNothingWhenNothingIsFound) {
  const std::string text = "password = getenv(\"DB_PASSWORD\")\nDownloading flask-3.1.2.whl\n" +
                           random_chars(kAlnum, 4000, 90) + "\nkey: value\ntoken = None\n";
  find_secrets(text);  // the scanner's tables are built on first use
  allocations = 0;
  counting_allocations = true;
  const std::vector<SecretFound> found = find_secrets(text);
  counting_allocations = false;
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(allocations.load(), 0);
  // The counter does see what the scanner allocates once it finds something.
  const std::string leak = text + "GITHUB_TOKEN=ghp_" + random_chars(kAlnum, 36, 91);
  counting_allocations = true;
  const std::vector<SecretFound> leaked = find_secrets(leak);
  counting_allocations = false;
  EXPECT_EQ(leaked.size(), 1u);
  EXPECT_GT(allocations.load(), 0);
}

// A key written out by a command, or an output cut inside it, may hold only
// the start of the body: on the line after the header, opening as a key's
// base64 does, that is a key; a header alone or a placeholder is not.
TEST(FindSecrets, AKeyCutShortAfterItsHeader) {
  const std::pair<std::string_view, bool> cases[] = {
      {"printf '-----BEGIN RSA PRIVATE KEY-----\\nMIIEow' > key.pem", true},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAA", true},
      {"cat <<EOF\n-----BEGIN RSA PRIVATE KEY-----\nEOF", false},
      {"-----BEGIN RSA PRIVATE KEY-----\nYOUR_KEY_HERE\n-----END RSA PRIVATE KEY-----", false},
      {"echo '-----BEGIN RSA PRIVATE KEY-----' > key.pem", false},
  };
  for (const auto& [text, is_key] : cases) {
    EXPECT_EQ(!find_secrets(text).empty(), is_key) << text;
  }
}

}  // namespace
}  // namespace kelto::detectors::text
