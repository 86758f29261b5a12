// Vendor token formats: one row per format, found by its anchor (a fixed
// prefix, or a fixed infix with `lead` characters before it) and checked by
// alphabet, length and the format's own structure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelto::detectors::text {

enum class Alphabet : std::uint8_t {
  kNone,
  kAlnum,           // A-Z a-z 0-9
  kLowerAlnum,      // a-z 0-9
  kUpperAlnum,      // A-Z 0-9
  kUpperAlnumDash,  // A-Z 0-9 -
  kWord,            // A-Z a-z 0-9 _
  kBase64Url,       // A-Z a-z 0-9 _ -
  kDotted,          // A-Z a-z 0-9 _ - .
  kBase64UrlEq,     // A-Z a-z 0-9 _ - =
  kBase64,          // A-Z a-z 0-9 + /, then = padding
  kBase64Any,       // A-Z a-z 0-9 + / _ - =
  kHexLower,        // 0-9 a-f
  kHexLowerDash,    // 0-9 a-f -
  kDigits,          // 0-9
  kBase32Upper,     // A-Z 2-7
  kSlack,           // A-Z a-z 0-9 -
  kAzureSecret,     // A-Z a-z 0-9 _ ~ . -
  kBech32Upper,     // the bech32 character set, upper case
  kCrypt,           // A-Z a-z 0-9 . / $ =, as crypt(3) hashes write them
  kCryptExtended,   // kCrypt with @ : _ - for the user part of Kerberos hashes
  kUrlPath,         // A-Z a-z 0-9 _ - . / @ %
  kBraintree,       // a-z 0-9 $
  kDjangoKey,       // a-z 0-9 ! @ # $ % ^ & * ( - _ = + )
  kCount,
};

// Structure beyond alphabet and length, tested on the body after the anchor.
enum class Check : std::uint8_t {
  kNone,
  kGitHubChecksum,   // 30 random characters, then their CRC-32 in six base62 digits
  kOpenAiMarker,     // holds "T3BlbkFJ", base64 of "OpenAI"
  kEndsAA,           // ends in "AA"
  kStartsWithDigit,  // Slack: the team or app id comes first
  kSendGrid,         // 22 characters, a dot, 43 characters
  kDiscord,          // the user id in base64, a dot, 6 characters, a dot, 27 or more
  kSourcegraph,      // 40 hex, or 16 hex _ 40 hex, or local_ 40 hex, or 64 characters
  kTwitchStream,     // the channel id, an underscore, 30 characters
  kCryptHash,        // [rounds=N$]salt$hash
  kBcrypt,           // cost$ then 53 characters
  kBase64Pem,        // decodes to a PEM private-key header
  kLeadEndsInDigit,  // Azure AD secrets: the character before "Q~" is a digit
  kTeamsWebhook,     // the path holds /IncomingWebhook/
  kSlackWebhook,     // T…/B…/ then the secret
  kDashGroups,       // 1Password secret keys: dashes between groups of 6, 11, 5, 5, 5
};

struct TokenFormat {
  std::string_view anchor;
  std::string_view kind;  // noun phrase without article
  std::string_view article;
  Alphabet body;
  std::uint16_t min_body;
  std::uint16_t max_body;
  Check check = Check::kNone;
  // Characters before the anchor that belong to the token ("-us" of a
  // Mailchimp key comes after 32 hex characters).
  Alphabet lead = Alphabet::kNone;
  std::uint8_t lead_min = 0;
  std::uint8_t lead_max = 0;
  // How many characters of the anchor evidence may show, eight at most: they
  // are the format's public part. kPublicAnchor: the anchor is a public host and
  // path, shown whole, and the secret is what follows it.
  std::uint8_t shown = 8;
};

inline constexpr std::uint8_t kPublicAnchor = 255;

// Ordered so that, of two formats starting at one position, the more specific
// (longer anchor) is tried first.
inline constexpr TokenFormat kTokenFormats[] = {
    // Cloud providers.
    {"AKIA", "AWS access key", "an", Alphabet::kBase32Upper, 16, 16},
    {"ASIA", "AWS temporary access key", "an", Alphabet::kBase32Upper, 16, 16},
    {"ABIA", "AWS access key", "an", Alphabet::kBase32Upper, 16, 16},
    {"ACCA", "AWS access key", "an", Alphabet::kBase32Upper, 16, 16},
    {"A3T", "AWS access key", "an", Alphabet::kUpperAlnum, 17, 17},
    {"LTAI", "Alibaba Cloud access key", "an", Alphabet::kAlnum, 12, 20},
    {"AIza", "Google API key", "a", Alphabet::kBase64Url, 35, 35},
    {"ya29.", "Google OAuth access token", "a", Alphabet::kBase64Url, 30, 2048},
    {"GOCSPX-", "Google OAuth client secret", "a", Alphabet::kBase64Url, 28, 28},
    {"Q~", "Azure AD client secret", "an", Alphabet::kAzureSecret, 31, 34, Check::kLeadEndsInDigit,
     Alphabet::kAzureSecret, 4, 4},
    {"AZDO", "Azure DevOps personal access token", "an", Alphabet::kAlnum, 4, 4, Check::kNone,
     Alphabet::kAlnum, 76, 76},
    {"dop_v1_", "DigitalOcean personal access token", "a", Alphabet::kHexLower, 64, 64},
    {"doo_v1_", "DigitalOcean OAuth token", "a", Alphabet::kHexLower, 64, 64},
    {"dor_v1_", "DigitalOcean refresh token", "a", Alphabet::kHexLower, 64, 64},
    {"api.softlayer.com/soap/v3/", "SoftLayer API key", "a", Alphabet::kLowerAlnum, 64, 64,
     Check::kNone, Alphabet::kNone, 0, 0, kPublicAnchor},
    {"api.softlayer.com/soap/v3.1/", "SoftLayer API key", "a", Alphabet::kLowerAlnum, 64, 64,
     Check::kNone, Alphabet::kNone, 0, 0, kPublicAnchor},
    {"HRKU-", "Heroku API key", "a", Alphabet::kBase64Url, 58, 64},
    {"v1.0-", "Cloudflare origin CA key", "a", Alphabet::kHexLowerDash, 171, 171},
    {".atlasv1.", "Terraform Cloud token", "a", Alphabet::kBase64Url, 60, 70, Check::kNone,
     Alphabet::kAlnum, 14, 14},
    {"fo1_", "Fly.io token", "a", Alphabet::kBase64Url, 43, 43},
    {"fm1a_", "Fly.io token", "a", Alphabet::kBase64Any, 100, 4096},
    {"fm1r_", "Fly.io token", "a", Alphabet::kBase64Any, 100, 4096},
    {"fm2_", "Fly.io token", "a", Alphabet::kBase64Any, 100, 4096},
    {"pul-", "Pulumi access token", "a", Alphabet::kHexLower, 40, 40},
    {"sbp_", "Supabase access token", "a", Alphabet::kHexLower, 40, 40},
    {"dapi", "Databricks token", "a", Alphabet::kHexLower, 32, 32},
    {"4b1d", "ClickHouse API secret", "a", Alphabet::kAlnum, 38, 38},
    {"hvs.", "HashiCorp Vault token", "a", Alphabet::kBase64Url, 24, 256},
    {"hvb.", "HashiCorp Vault batch token", "a", Alphabet::kBase64Url, 24, 512},
    {"dp.pt.", "Doppler personal token", "a", Alphabet::kAlnum, 40, 44},
    {"dp.st.", "Doppler service token", "a", Alphabet::kDotted, 40, 80},
    {"dp.sa.", "Doppler service account token", "a", Alphabet::kAlnum, 40, 44},
    {"dp.ct.", "Doppler CLI token", "a", Alphabet::kAlnum, 40, 44},
    {"dt0c01.", "Dynatrace token", "a", Alphabet::kDotted, 89, 89},
    {"pscale_tkn_", "PlanetScale token", "a", Alphabet::kBase64Url, 32, 64, Check::kNone,
     Alphabet::kNone, 0, 0, 7},
    {"pscale_pw_", "PlanetScale password", "a", Alphabet::kBase64Url, 32, 64, Check::kNone,
     Alphabet::kNone, 0, 0, 7},
    // Version control and CI.
    {"ghp_", "GitHub personal access token", "a", Alphabet::kAlnum, 36, 36, Check::kGitHubChecksum},
    {"gho_", "GitHub OAuth token", "a", Alphabet::kAlnum, 36, 36, Check::kGitHubChecksum},
    {"ghu_", "GitHub user-to-server token", "a", Alphabet::kAlnum, 36, 36, Check::kGitHubChecksum},
    {"ghs_", "GitHub server-to-server token", "a", Alphabet::kAlnum, 36, 36,
     Check::kGitHubChecksum},
    {"ghr_", "GitHub refresh token", "a", Alphabet::kAlnum, 36, 76, Check::kGitHubChecksum},
    {"github_pat_", "GitHub fine-grained personal access token", "a", Alphabet::kWord, 82, 82,
     Check::kNone, Alphabet::kNone, 0, 0, 7},
    {"glpat-", "GitLab personal access token", "a", Alphabet::kDotted, 20, 300},
    {"gldt-", "GitLab deploy token", "a", Alphabet::kBase64Url, 20, 64},
    {"glrt-", "GitLab runner token", "a", Alphabet::kDotted, 20, 300},
    {"glptt-", "GitLab pipeline trigger token", "a", Alphabet::kBase64Url, 40, 40},
    {"gloas-", "GitLab OAuth application secret", "a", Alphabet::kBase64Url, 64, 64},
    {"glsoat-", "GitLab SCIM token", "a", Alphabet::kBase64Url, 20, 64},
    {"glffct-", "GitLab feature flag token", "a", Alphabet::kBase64Url, 20, 64},
    {"glcbt-", "GitLab CI job token", "a", Alphabet::kBase64Url, 20, 64},
    {"glimt-", "GitLab incoming mail token", "a", Alphabet::kBase64Url, 25, 25},
    {"glft-", "GitLab feed token", "a", Alphabet::kBase64Url, 20, 64},
    {"glagent-", "GitLab agent token", "a", Alphabet::kBase64Url, 50, 1024},
    {"GR1348941", "GitLab runner registration token", "a", Alphabet::kBase64Url, 20, 20,
     Check::kNone, Alphabet::kNone, 0, 0, 2},
    {"ATBB", "Bitbucket app password", "a", Alphabet::kAlnum, 32, 32},
    {"ATATT3", "Atlassian API token", "an", Alphabet::kBase64UrlEq, 180, 300},
    {"sgp_", "Sourcegraph access token", "a", Alphabet::kWord, 40, 64, Check::kSourcegraph},
    {"sqp_", "SonarQube project token", "a", Alphabet::kAlnum, 40, 40},
    {"squ_", "SonarQube user token", "a", Alphabet::kAlnum, 40, 40},
    {"sqa_", "SonarQube analysis token", "a", Alphabet::kAlnum, 40, 40},
    {"glsa_", "Grafana service account token", "a", Alphabet::kWord, 41, 41},
    {"glc_", "Grafana Cloud token", "a", Alphabet::kBase64, 32, 400},
    {"eyJrIjoi", "Grafana API key", "a", Alphabet::kBase64, 42, 120},
    {"sntrys_", "Sentry auth token", "a", Alphabet::kBase64Any, 100, 400},
    {"sntryu_", "Sentry user token", "a", Alphabet::kHexLower, 64, 64},
    {"pypi-AgEIcHlwaS5vcmc", "PyPI upload token", "a", Alphabet::kBase64Url, 100, 1024,
     Check::kNone, Alphabet::kNone, 0, 0, 5},
    {"npm_", "npm access token", "an", Alphabet::kAlnum, 36, 36},
    {"rubygems_", "RubyGems API key", "a", Alphabet::kHexLower, 48, 48},
    {"oy2", "NuGet API key", "a", Alphabet::kLowerAlnum, 43, 43},
    {"dckr_pat_", "Docker Hub personal access token", "a", Alphabet::kBase64Url, 27, 27},
    {"cio", "crates.io API token", "a", Alphabet::kAlnum, 32, 32},
    {"AKCp", "JFrog API key", "a", Alphabet::kAlnum, 69, 69},
    {"cmVmdGtu", "JFrog reference token", "a", Alphabet::kAlnum, 56, 56},
    {"odt_", "Dependency-Track API key", "a", Alphabet::kAlnum, 32, 32},
    {"PMAK-", "Postman API key", "a", Alphabet::kHexLowerDash, 59, 59},
    {"lin_api_", "Linear API key", "a", Alphabet::kAlnum, 40, 40},
    {"ntn_", "Notion token", "a", Alphabet::kAlnum, 46, 46},
    {"secret_", "Notion token", "a", Alphabet::kAlnum, 43, 43},
    {"figd_", "Figma personal access token", "a", Alphabet::kBase64Url, 40, 40},
    {"nfp_", "Netlify personal access token", "a", Alphabet::kAlnum, 36, 40},
    {"ico-", "Infracost API key", "an", Alphabet::kAlnum, 32, 32},
    {"rdme_", "ReadMe API key", "a", Alphabet::kAlnum, 70, 70},
    {"s-s4t2ud-", "42 intra client secret", "a", Alphabet::kHexLower, 64, 64},
    {"s-s4t2af-", "42 intra client secret", "a", Alphabet::kHexLower, 64, 64},
    // Chat and mail.
    {"xoxe.xoxp-", "Slack configuration token", "a", Alphabet::kSlack, 20, 512,
     Check::kStartsWithDigit},
    {"xoxe.xoxb-", "Slack configuration token", "a", Alphabet::kSlack, 20, 512,
     Check::kStartsWithDigit},
    {"xoxb-", "Slack bot token", "a", Alphabet::kSlack, 20, 255, Check::kStartsWithDigit},
    {"xoxp-", "Slack user token", "a", Alphabet::kSlack, 20, 255, Check::kStartsWithDigit},
    {"xoxa-", "Slack workspace token", "a", Alphabet::kSlack, 20, 255, Check::kStartsWithDigit},
    {"xoxr-", "Slack refresh token", "a", Alphabet::kSlack, 20, 255, Check::kStartsWithDigit},
    {"xoxs-", "Slack session token", "a", Alphabet::kSlack, 20, 255, Check::kStartsWithDigit},
    {"xoxo-", "Slack legacy token", "a", Alphabet::kSlack, 20, 255, Check::kStartsWithDigit},
    {"xoxe-", "Slack refresh token", "a", Alphabet::kSlack, 20, 512, Check::kStartsWithDigit},
    {"xapp-", "Slack app-level token", "a", Alphabet::kSlack, 20, 255, Check::kStartsWithDigit},
    {"hooks.slack.com/services/", "Slack webhook URL", "a", Alphabet::kUrlPath, 40, 128,
     Check::kSlackWebhook, Alphabet::kNone, 0, 0, kPublicAnchor},
    {"hooks.slack.com/workflows/", "Slack workflow webhook URL", "a", Alphabet::kUrlPath, 40, 128,
     Check::kSlackWebhook, Alphabet::kNone, 0, 0, kPublicAnchor},
    {"discord.com/api/webhooks/", "Discord webhook URL", "a", Alphabet::kUrlPath, 60, 140,
     Check::kNone, Alphabet::kNone, 0, 0, kPublicAnchor},
    {"discordapp.com/api/webhooks/", "Discord webhook URL", "a", Alphabet::kUrlPath, 60, 140,
     Check::kNone, Alphabet::kNone, 0, 0, kPublicAnchor},
    {"outlook.office.com/webhook/", "Microsoft Teams webhook URL", "a", Alphabet::kUrlPath, 100,
     256, Check::kTeamsWebhook, Alphabet::kNone, 0, 0, kPublicAnchor},
    {".webhook.office.com/webhookb2/", "Microsoft Teams webhook URL", "a", Alphabet::kUrlPath, 100,
     256, Check::kTeamsWebhook, Alphabet::kNone, 0, 0, kPublicAnchor},
    // A device's access token in the path of the telemetry API.
    {"thingsboard.cloud/api/v1/", "ThingsBoard access token", "a", Alphabet::kAlnum, 20, 20,
     Check::kNone, Alphabet::kNone, 0, 0, kPublicAnchor},
    {"thingsboard.io/api/v1/", "ThingsBoard access token", "a", Alphabet::kAlnum, 20, 20,
     Check::kNone, Alphabet::kNone, 0, 0, kPublicAnchor},
    // A Discord bot token starts with the bot's numeric id in base64.
    {"MT", "Discord bot token", "a", Alphabet::kDotted, 57, 80, Check::kDiscord, Alphabet::kNone, 0,
     0, 0},
    {"Mj", "Discord bot token", "a", Alphabet::kDotted, 57, 80, Check::kDiscord, Alphabet::kNone, 0,
     0, 0},
    {"Mz", "Discord bot token", "a", Alphabet::kDotted, 57, 80, Check::kDiscord, Alphabet::kNone, 0,
     0, 0},
    {"ND", "Discord bot token", "a", Alphabet::kDotted, 57, 80, Check::kDiscord, Alphabet::kNone, 0,
     0, 0},
    {"NT", "Discord bot token", "a", Alphabet::kDotted, 57, 80, Check::kDiscord, Alphabet::kNone, 0,
     0, 0},
    {"Nj", "Discord bot token", "a", Alphabet::kDotted, 57, 80, Check::kDiscord, Alphabet::kNone, 0,
     0, 0},
    {"Nz", "Discord bot token", "a", Alphabet::kDotted, 57, 80, Check::kDiscord, Alphabet::kNone, 0,
     0, 0},
    {"OD", "Discord bot token", "a", Alphabet::kDotted, 57, 80, Check::kDiscord, Alphabet::kNone, 0,
     0, 0},
    {"OT", "Discord bot token", "a", Alphabet::kDotted, 57, 80, Check::kDiscord, Alphabet::kNone, 0,
     0, 0},
    {":AA", "Telegram bot token", "a", Alphabet::kBase64Url, 33, 33, Check::kNone,
     Alphabet::kDigits, 8, 10, 0},
    {"SK", "Twilio API key", "a", Alphabet::kHexLower, 32, 32},
    {"AC", "Twilio account SID", "a", Alphabet::kHexLower, 32, 32},
    {"SG.", "SendGrid API key", "a", Alphabet::kDotted, 66, 66, Check::kSendGrid},
    {"key-", "Mailgun API key", "a", Alphabet::kHexLower, 32, 32},
    {"-us", "Mailchimp API key", "a", Alphabet::kDigits, 1, 2, Check::kNone, Alphabet::kHexLower,
     32, 32, 0},
    {"NRAK-", "New Relic user API key", "a", Alphabet::kUpperAlnum, 27, 27},
    {"NRAA-", "New Relic admin API key", "a", Alphabet::kHexLower, 27, 27},
    {"NRII-", "New Relic insert key", "a", Alphabet::kBase64Url, 32, 32},
    {"NRIQ-", "New Relic query key", "a", Alphabet::kBase64Url, 32, 32},
    {"NRAL", "New Relic license key", "a", Alphabet::kNone, 0, 0, Check::kNone,
     Alphabet::kLowerAlnum, 36, 36, 0},
    {"px-api-", "New Relic Pixie API key", "a", Alphabet::kHexLowerDash, 36, 36},
    {"px-dep-", "New Relic Pixie deploy key", "a", Alphabet::kHexLowerDash, 36, 36},
    // Payments and commerce.
    {"sk_live_", "Stripe secret key", "a", Alphabet::kAlnum, 24, 247},
    {"sk_test_", "Stripe test secret key", "a", Alphabet::kAlnum, 24, 247},
    {"rk_live_", "Stripe restricted key", "a", Alphabet::kAlnum, 24, 247},
    {"rk_test_", "Stripe test restricted key", "a", Alphabet::kAlnum, 24, 247},
    {"whsec_", "Stripe webhook secret", "a", Alphabet::kAlnum, 32, 64},
    {"sq0atp-", "Square access token", "a", Alphabet::kBase64Url, 22, 22},
    {"sq0atb-", "Square sandbox access token", "a", Alphabet::kBase64Url, 22, 22},
    {"sq0csp-", "Square OAuth secret", "a", Alphabet::kBase64Url, 43, 43},
    {"EAAA", "Square access token", "a", Alphabet::kBase64Url, 60, 60},
    {"EAA", "Facebook access token", "a", Alphabet::kAlnum, 80, 400},
    {"access_token$production$", "Braintree access token", "a", Alphabet::kBraintree, 49, 49,
     Check::kNone, Alphabet::kNone, 0, 0, 7},
    {"access_token$sandbox$", "Braintree sandbox access token", "a", Alphabet::kBraintree, 49, 49,
     Check::kNone, Alphabet::kNone, 0, 0, 7},
    {"shpat_", "Shopify access token", "a", Alphabet::kHexLower, 32, 32},
    {"shpca_", "Shopify custom app token", "a", Alphabet::kHexLower, 32, 32},
    {"shppa_", "Shopify private app token", "a", Alphabet::kHexLower, 32, 32},
    {"shpss_", "Shopify shared secret", "a", Alphabet::kHexLower, 32, 32},
    {"live_", "Twitch stream key", "a", Alphabet::kWord, 35, 60, Check::kTwitchStream},
    // AI providers.
    {"sk-ant-api03-", "Anthropic API key", "an", Alphabet::kBase64Url, 80, 120, Check::kEndsAA,
     Alphabet::kNone, 0, 0, 7},
    {"sk-ant-admin01-", "Anthropic admin key", "an", Alphabet::kBase64Url, 80, 120, Check::kEndsAA,
     Alphabet::kNone, 0, 0, 7},
    {"sk-ant-oat01-", "Anthropic OAuth token", "an", Alphabet::kBase64Url, 80, 120, Check::kEndsAA,
     Alphabet::kNone, 0, 0, 7},
    {"sk-ant-ort01-", "Anthropic OAuth refresh token", "an", Alphabet::kBase64Url, 80, 120,
     Check::kEndsAA, Alphabet::kNone, 0, 0, 7},
    {"sk-or-v1-", "OpenRouter API key", "an", Alphabet::kHexLower, 64, 64},
    {"sk-proj-", "OpenAI API key", "an", Alphabet::kBase64Url, 40, 300, Check::kOpenAiMarker},
    {"sk-svcacct-", "OpenAI service account key", "an", Alphabet::kBase64Url, 40, 300,
     Check::kOpenAiMarker, Alphabet::kNone, 0, 0, 3},
    {"sk-admin-", "OpenAI admin key", "an", Alphabet::kBase64Url, 40, 300, Check::kOpenAiMarker,
     Alphabet::kNone, 0, 0, 3},
    {"sk-None-", "OpenAI API key", "an", Alphabet::kBase64Url, 40, 300, Check::kOpenAiMarker,
     Alphabet::kNone, 0, 0, 3},
    {"sk-", "OpenAI API key", "an", Alphabet::kAlnum, 48, 48, Check::kOpenAiMarker},
    {"hf_", "Hugging Face token", "a", Alphabet::kAlnum, 34, 34},
    {"api_org_", "Hugging Face organization token", "a", Alphabet::kAlnum, 34, 34},
    {"gsk_", "Groq API key", "a", Alphabet::kAlnum, 52, 52},
    {"r8_", "Replicate API token", "a", Alphabet::kAlnum, 37, 37},
    {"pplx-", "Perplexity API key", "a", Alphabet::kAlnum, 48, 48},
    {"tvly-dev-", "Tavily API key", "a", Alphabet::kAlnum, 32, 32, Check::kNone, Alphabet::kNone, 0,
     0, 5},
    {"tvly-", "Tavily API key", "a", Alphabet::kAlnum, 32, 32},
    {"xai-", "xAI API key", "an", Alphabet::kAlnum, 80, 80},
    {"lsv2_pt_", "LangSmith API key", "a", Alphabet::kWord, 43, 43},
    {"lsv2_sk_", "LangSmith service key", "a", Alphabet::kWord, 43, 43},
    // Keys, hashes and secrets with a fixed shape.
    {"AGE-SECRET-KEY-1", "age secret key", "an", Alphabet::kBech32Upper, 58, 58, Check::kNone,
     Alphabet::kNone, 0, 0, 4},
    {"A3-", "1Password secret key", "a", Alphabet::kUpperAlnumDash, 36, 36, Check::kDashGroups},
    {"ops_eyJ", "1Password service account token", "a", Alphabet::kBase64Any, 250, 4096},
    {"sk.eyJ", "Mapbox secret token", "a", Alphabet::kDotted, 60, 400},
    {"tk.eyJ", "Mapbox temporary token", "a", Alphabet::kDotted, 60, 400},
    {"LS0tLS1CRUdJTi", "private key", "a", Alphabet::kBase64, 100, 16384, Check::kBase64Pem,
     Alphabet::kNone, 0, 0, 0},
    {"django-insecure-", "Django secret key", "a", Alphabet::kDjangoKey, 40, 60, Check::kNone,
     Alphabet::kNone, 0, 0, 7},
    {"$2a$", "password hash", "a", Alphabet::kCrypt, 56, 56, Check::kBcrypt},
    {"$2b$", "password hash", "a", Alphabet::kCrypt, 56, 56, Check::kBcrypt},
    {"$2y$", "password hash", "a", Alphabet::kCrypt, 56, 56, Check::kBcrypt},
    {"$1$", "password hash", "a", Alphabet::kCrypt, 24, 31, Check::kCryptHash},
    {"$5$", "password hash", "a", Alphabet::kCrypt, 45, 80, Check::kCryptHash},
    {"$6$", "password hash", "a", Alphabet::kCrypt, 88, 125, Check::kCryptHash},
    {"$krb5asrep$23$", "Kerberos AS-REP hash", "a", Alphabet::kCryptExtended, 100, 8192},
    {"$krb5tgs$23$", "Kerberos TGS hash", "a", Alphabet::kCryptExtended, 100, 8192},
};

inline constexpr std::size_t kTokenFormatCount = std::size(kTokenFormats);

struct TokenSpan {
  std::size_t begin;
  std::size_t end;
};

// The token of `format` whose anchor is at `anchor` in `text`, if the text
// there has the format's structure and is not a placeholder.
std::optional<TokenSpan> match_format(std::string_view text, std::size_t anchor,
                                      const TokenFormat& format);

// Whether `value` opens with the prefix of a vendor's format ("ghp_",
// "px-dep-"): such a value is that vendor's token or none, as match_format
// judges it.
bool opens_with_vendor_prefix(std::string_view value);

// Membership of one byte in an alphabet.
bool in_alphabet(Alphabet alphabet, unsigned char byte);

}  // namespace kelto::detectors::text
