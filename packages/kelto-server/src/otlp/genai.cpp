/*
 * Turns a span's loosely named attributes into roles, messages, tool calls, token counts and plain
 * texts. Readers list attribute names in order of preference, and small helpers pick the one to
 * use. Messages come either from a JSON array, walked by one set of templates over two JSON
 * libraries, or from numbered attributes probed key by key; both ways end in the same Message and
 * Part values. Tool arguments pass through arguments_object, so callers get an object whatever the
 * span carried. Nothing is kept between calls, and malformed JSON reads as plain text or as no
 * messages rather than as an error.
 */
#include "otlp/genai.hpp"

#include "http/readers.hpp"
#include "otlp/json_text.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace kelto::server::otlp {
namespace {

using nlohmann::json;

// Messages read from numbered attributes stop here, whatever the span says.
constexpr std::size_t kMaxNumberedMessages = 1000;

// The first of the names the attributes carry, as text; empty when none.
std::string first_text(const Attributes& attributes,
                       std::initializer_list<std::string_view> names) {
  // The order of the names is their precedence. A name that is present ends the search even when
  // its text is empty, so a later name is not tried then.
  for (std::string_view name : names) {
    if (const json* value = attributes.find(name)) {
      // A value that is not a string is written as compact JSON. The replace handler matters:
      // without it dump throws on bytes that are not UTF-8.
      return value->is_string() ? value->get<std::string>()
                                : value->dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  return {};
}

// Like first_text, but hands back the attribute itself, so that the caller can tell an absent
// value (null pointer) from one that is present and empty.
const json* first_value(const Attributes& attributes,
                        std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (const json* value = attributes.find(name)) return value;
  }
  return nullptr;
}

std::optional<std::uint64_t> first_count(const Attributes& attributes,
                                         std::initializer_list<std::string_view> names) {
  // A name whose value does not read as an integer is passed over and the next one is tried.
  for (std::string_view name : names) {
    if (const auto value = attributes.integer(name)) {
      // A negative count reads as 0 and still ends the search: -5 under the first name gives 0,
      // not the second name's value. Casting it directly would give a huge unsigned number.
      return *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
    }
  }
  return std::nullopt;
}

// The prefixes passed in end with a space, so "invoke_agent planner" becomes "planner" while a
// bare "invoke_agent" stays whole. compare clamps to the text's length, so a text shorter than the
// prefix simply does not match.
std::string without_prefix(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}

// A JSON text read as JSON; any other value, and text nested too deeply to
// walk safely, as it is.
json parsed(const json& value) {
  if (!value.is_string()) return value;
  const auto& text = value.get_ref<const std::string&>();
  // The depth is checked before parsing, since the parsed value would later be walked and freed
  // level by level. A text holding a NUL byte is also left as text.
  if (text.find('\0') != std::string::npos || http::nests_deeper_than(text, http::kMaxJsonDepth)) {
    return value;
  }
  // The last argument turns exceptions off, so malformed text comes back as a discarded value and
  // the original is returned. The result may be any JSON type: the text "42" becomes the number
  // 42.
  json read = json::parse(text, nullptr, false);
  return read.is_discarded() ? value : read;
}

// Null gives an empty text, not the word "null", so callers can treat a null member like an absent
// one.
std::string text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// --- GenAI conventions: a JSON array of {role, parts} ------------------------
//
// The messages come as a JSON text (read with RapidJSON: a model call's
// history is the bulk of a trace export) or, rarely, as a value already;
// one walk serves both through these accessors.

const json* member_of(const json& object, const char* name) {
  // nlohmann's find gives end() on a value that is not an object, so this overload answers null
  // there instead of throwing.
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}
const JsonNode* member_of(const JsonNode& object, const char* name) {
  return find_member(object, name);
}
bool is_object(const json& value) {
  return value.is_object();
}
bool is_object(const JsonNode& value) {
  return value.IsObject();
}
bool is_array(const json& value) {
  return value.is_array();
}
bool is_array(const JsonNode& value) {
  return value.IsArray();
}
bool is_null(const json& value) {
  return value.is_null();
}
bool is_null(const JsonNode& value) {
  return value.IsNull();
}
// A nlohmann array is iterated directly, so a reference to it is enough.
const json& items_of(const json& array) {
  return array;
}
// RapidJSON values cannot be iterated themselves. GetArray gives a light view by value, which
// refers to the node's own elements and copies none.
auto items_of(const JsonNode& array) {
  return array.GetArray();
}
// Strings are copied straight from the node. The rest is converted and handed to the nlohmann
// overload, so null and nested values follow the same rules in both walks.
std::string text_of(const JsonNode& value) {
  return value.IsString() ? std::string(view_of(value)) : text_of(to_nlohmann(value));
}
json arguments_of(const json& value) {
  return arguments_object(value);
}
json arguments_of(const JsonNode& value) {
  // A string is wrapped as a JSON string and not parsed here: arguments_object does that, so
  // arguments sent as a JSON text end up as an object too.
  return arguments_object(value.IsString() ? json(std::string(view_of(value)))
                                           : to_nlohmann(value));
}

// The member's text; empty when absent.
template <class Node>
std::string member_text(const Node& object, const char* name) {
  // The overload of member_of is chosen by Node. A member that is present but null also comes out
  // empty.
  const Node* found = member_of(object, name);
  return found == nullptr ? std::string() : text_of(*found);
}

// Reads one entry of a message's parts. The type decides which members are looked at, and fields
// the type has no use for keep their defaults.
template <class Node>
Part part_of(const Node& item) {
  Part part;
  // A bare value among the parts counts as text: "hi" becomes a text part holding hi.
  if (!is_object(item)) {
    part.type = "text";
    part.text = text_of(item);
    return part;
  }
  part.type = member_text(item, "type");
  if (part.type.empty()) part.type = "text";
  if (part.type == "tool_call") {
    part.name = member_text(item, "name");
    const Node* arguments = member_of(item, "arguments");
    // Absent arguments are passed on as null, which arguments_object turns into {}, so a tool_call
    // part has an object here in either case.
    part.arguments = arguments == nullptr ? arguments_object(json()) : arguments_of(*arguments);
  } else if (part.type == "tool_call_response") {
    part.name = member_text(item, "name");
    const Node* response = member_of(item, "response");
    // "result" is read only when "response" is absent or null. An empty string in "response" is an
    // answer and is kept.
    part.text = response == nullptr || is_null(*response) ? member_text(item, "result")
                                                          : text_of(*response);
  } else {
    // Types without a branch of their own keep their name and take their text from "content", so
    // an unknown type is still passed on.
    part.text = member_text(item, "content");
  }
  return part;
}

// Walks a list in either JSON library's form. A value that is not an array gives no messages, and
// entries that are not objects are skipped, so positions in the result can differ from those in
// the list.
template <class Node>
std::vector<Message> messages_of(const Node& list) {
  std::vector<Message> messages;
  if (!is_array(list)) return messages;
  for (const Node& item : items_of(list)) {
    if (!is_object(item)) continue;
    Message& message = messages.emplace_back();
    message.role = member_text(item, "role");
    const Node* parts = member_of(item, "parts");
    // A "parts" array wins over "content"; "content" is read when "parts" is absent or not an
    // array. A message with neither is kept, with its role and no parts.
    if (parts != nullptr && is_array(*parts)) {
      for (const Node& part : items_of(*parts)) message.parts.push_back(part_of(part));
    } else if (const Node* content = member_of(item, "content")) {
      // The older shape: {"role": ..., "content": "..."}.
      message.parts.push_back({"text", text_of(*content), {}, {}});
    }
  }
  return messages;
}

}  // namespace

// Text goes through the depth-limited RapidJSON parse and other values are walked as they are.
// Text that does not parse, or nests too deeply, gives an empty list and no error.
std::vector<Message> read_messages(const json& value) {
  if (!value.is_string()) return messages_of(value);
  // The nodes belong to this local parse. That is enough because messages_of copies what it keeps
  // into strings and nlohmann values before the parse is destroyed.
  const ParsedJson list(value.get_ref<const std::string&>(), http::kMaxJsonDepth);
  if (!list.ok()) return {};
  return messages_of<JsonNode>(list.root());
}

namespace {

// --- numbered attributes: prefix.N.role, prefix.N.content, ... ---------------

struct Numbered {
  std::string_view prefix;     // "llm.input_messages." or "gen_ai.prompt."
  std::string_view message;    // what comes between N and role: "message." or ""
  std::string_view calls;      // "tool_calls."
  std::string_view call_name;  // after tool_calls.M.
  std::string_view call_arguments;
};

// The pieces are joined around the indexes: message 0 has its role at
// llm.input_messages.0.message.role, and its second call has its name at
// llm.input_messages.0.message.tool_calls.1.tool_call.function.name.
constexpr Numbered kOpenInferenceIn{"llm.input_messages.", "message.", "tool_calls.",
                                    "tool_call.function.name", "tool_call.function.arguments"};
constexpr Numbered kOpenInferenceOut{"llm.output_messages.", "message.", "tool_calls.",
                                     "tool_call.function.name", "tool_call.function.arguments"};
// With an empty message piece the keys are shorter: gen_ai.prompt.0.role and
// gen_ai.prompt.0.tool_calls.0.name.
constexpr Numbered kOpenLlmetryIn{"gen_ai.prompt.", "", "tool_calls.", "name", "arguments"};
constexpr Numbered kOpenLlmetryOut{"gen_ai.completion.", "", "tool_calls.", "name", "arguments"};

// Rebuilds messages by probing keys from index 0 upwards, as the attributes do not say how many
// there are.
std::vector<Message> numbered_messages(const Attributes& attributes, const Numbered& form) {
  std::vector<Message> messages;
  for (std::size_t i = 0; i < kMaxNumberedMessages; ++i) {
    const std::string base =
        std::string(form.prefix) + std::to_string(i) + "." + std::string(form.message);
    const json* role = attributes.find(base + "role");
    // The role marks that a message exists, so the numbering must have no gaps: roles at 0 and 2
    // give one message, and the content at 2 is not read.
    if (role == nullptr) break;
    Message& message = messages.emplace_back();
    message.role = text_of(*role);
    if (const json* content = attributes.find(base + "content")) {
      // Only the role tells a tool's answer from ordinary text in this form, so the part type is
      // derived from it.
      message.parts.push_back(
          {message.role == "tool" ? "tool_call_response" : "text", text_of(*content), {}, {}});
    }
    for (std::size_t j = 0; j < kMaxNumberedMessages; ++j) {
      const std::string call = base + std::string(form.calls) + std::to_string(j) + ".";
      const json* name = attributes.find(call + std::string(form.call_name));
      // Calls end at the first index without a name, as messages do at the first without a role. A
      // call with a name but no arguments gets {}.
      if (name == nullptr) break;
      const json* arguments = attributes.find(call + std::string(form.call_arguments));
      message.parts.push_back(
          {"tool_call", {}, text_of(*name), arguments_object(arguments ? *arguments : json())});
    }
  }
  return messages;
}

std::vector<Message> messages(const Span& span, std::string_view conventional,
                              const Numbered& open_inference, const Numbered& open_llmetry) {
  // When the conventional attribute is present it settles the matter: even if it reads as no
  // messages, the numbered forms are not tried.
  if (const json* value = span.attributes.find(conventional)) return read_messages(*value);
  auto found = numbered_messages(span.attributes, open_inference);
  if (found.empty()) found = numbered_messages(span.attributes, open_llmetry);
  return found;
}

}  // namespace

// The text {"q":1} gives that object, null or the text "null" gives {}, the text "[1,2]" gives
// {"input":[1,2]}, and text that is not JSON gives {"input": the text}.
json arguments_object(const json& value) {
  json read = parsed(value);
  if (read.is_object()) return read;
  if (read.is_null()) return json::object();
  return json{{"input", std::move(read)}};
}

// The checks run from the most explicit sign to the weakest, and the first that matches decides.
// An operation name not listed here falls through to the other dialects' attributes.
Role role_of(const Span& span) {
  const Attributes& a = span.attributes;
  const std::string operation = a.text("gen_ai.operation.name");
  if (operation == "invoke_agent" || operation == "invoke_workflow") return Role::agent;
  if (operation == "execute_tool") return Role::tool;
  if (operation == "chat" || operation == "generate_content" || operation == "text_completion") {
    return Role::inference;
  }
  const std::string open_inference = a.text("openinference.span.kind");
  if (open_inference == "AGENT") return Role::agent;
  // A chain counts as the agent only at the root of its trace. A nested one goes on to the checks
  // below, so inner steps are not taken for further agents by this attribute.
  if (open_inference == "CHAIN" && span.parent_span_id.empty()) return Role::agent;
  if (open_inference == "TOOL") return Role::tool;
  if (open_inference == "LLM") return Role::inference;
  const std::string traceloop = a.text("traceloop.span.kind");
  if (traceloop == "workflow" || traceloop == "agent") return Role::agent;
  if (traceloop == "tool") return Role::tool;
  if (a.contains("llm.request.type") || span.name == "call_llm") return Role::inference;
  // A provider's name alone is not enough: the span must also report input or output tokens, which
  // is what usage_of answers here.
  if ((a.contains("gen_ai.system") || a.contains("gen_ai.provider.name")) && usage_of(a)) {
    return Role::inference;
  }
  return Role::none;
}

std::string conversation_of(const Attributes& attributes) {
  return first_text(attributes, {"gen_ai.conversation.id", "session.id"});
}

std::string agent_of(const Span& span) {
  std::string agent = first_text(span.attributes, {"gen_ai.agent.id", "gen_ai.agent.name",
                                                   "agent.name", "traceloop.entity.name"});
  // Also reached when the attribute found is empty. A span name without the prefix is taken whole
  // as the agent's name.
  if (agent.empty()) agent = without_prefix(span.name, "invoke_agent ");
  // A bare operation name tells nothing about which agent ran, so it is turned into the empty
  // result that means unknown.
  if (agent == "invoke_agent" || agent == "invoke_workflow") agent.clear();
  return agent;
}

std::string tool_of(const Span& span) {
  std::string tool =
      first_text(span.attributes, {"gen_ai.tool.name", "tool.name", "traceloop.entity.name"});
  return tool.empty() ? without_prefix(span.name, "execute_tool ") : tool;
}

json tool_arguments(const Span& span) {
  const json* value =
      first_value(span.attributes, {"gen_ai.tool.call.arguments", "gcp.vertex.agent.tool_call_args",
                                    "input.value", "traceloop.entity.input"});
  // With none of the names present, null is passed on and the tool's arguments become {}.
  return arguments_object(value ? *value : json());
}

std::string tool_result(const Span& span) {
  return first_text(span.attributes, {"gen_ai.tool.call.result", "gcp.vertex.agent.tool_response",
                                      "output.value", "traceloop.entity.output"});
}

bool failed(const Span& span) {
  // An error.type attribute is enough, even when the span's status was left unset.
  return span.status == StatusCode::error || span.attributes.contains("error.type");
}

// The result is never empty. It does not check failed itself, so a span that did not fail gets
// "failed" as well; callers ask failed first.
std::string failure(const Span& span) {
  if (!span.status_message.empty()) return span.status_message;
  if (std::string type = span.attributes.text("error.type"); !type.empty()) return type;
  for (const SpanEvent& event : span.events) {
    if (event.name == "exception") {
      // An exception event without a message does not end the search, and a later one may still
      // supply it.
      if (std::string message = event.attributes.text("exception.message"); !message.empty()) {
        return message;
      }
    }
  }
  return "failed";
}

std::vector<Message> input_messages(const Span& span) {
  return messages(span, "gen_ai.input.messages", kOpenInferenceIn, kOpenLlmetryIn);
}

std::vector<Message> output_messages(const Span& span) {
  return messages(span, "gen_ai.output.messages", kOpenInferenceOut, kOpenLlmetryOut);
}

std::string first_user_text(const std::vector<Message>& messages) {
  for (const Message& message : messages) {
    // The role must be exactly "user". A user message with no text, or only empty text, is passed
    // over for the next one.
    if (message.role != "user") continue;
    for (const Part& part : message.parts) {
      if (part.type == "text" && !part.text.empty()) return part.text;
    }
  }
  return {};
}

std::string agent_answer(const Span& span) {
  if (std::string answer = span.attributes.text("final_result"); !answer.empty()) return answer;
  const auto output = output_messages(span);
  // Both loops run backwards, so the last part that has text in the last such message wins. Roles
  // are not checked, and tool calls after the text do not hide it.
  for (auto message = output.rbegin(); message != output.rend(); ++message) {
    for (auto part = message->parts.rbegin(); part != message->parts.rend(); ++part) {
      if (part->type == "text" && !part->text.empty()) return part->text;
    }
  }
  return span.attributes.text("output.value");
}

std::string agent_task(const Span& span) {
  std::string task = first_user_text(input_messages(span));
  if (task.empty()) {
    // The whole run's history is parsed only when the span's own input messages hold no user text.
    if (const json* history = span.attributes.find("pydantic_ai.all_messages")) {
      task = first_user_text(read_messages(*history));
    }
  }
  return task.empty() ? span.attributes.text("input.value") : task;
}

std::optional<Usage> usage_of(const Attributes& attributes) {
  const auto input = first_count(
      attributes,
      {"gen_ai.usage.input_tokens", "gen_ai.usage.prompt_tokens", "llm.token_count.prompt"});
  const auto output =
      first_count(attributes, {"gen_ai.usage.output_tokens", "gen_ai.usage.completion_tokens",
                               "llm.token_count.completion"});
  // Cache counts or a model name alone do not make a usage. role_of relies on this empty answer,
  // so loosening it would turn more spans into inferences.
  if (!input && !output) return std::nullopt;
  Usage usage;
  // One count is enough: a span with 12 output tokens and no input count reports input 0 and
  // output 12.
  usage.input = input.value_or(0);
  usage.output = output.value_or(0);
  usage.cache_read = first_count(attributes, {"gen_ai.usage.cache_read.input_tokens",
                                              "gen_ai.usage.cache_read_input_tokens",
                                              "llm.token_count.prompt_details.cache_read"})
                         .value_or(0);
  usage.cache_write = first_count(attributes, {"gen_ai.usage.cache_creation.input_tokens",
                                               "gen_ai.usage.cache_creation_input_tokens",
                                               "llm.token_count.prompt_details.cache_write"})
                          .value_or(0);
  usage.model =
      first_text(attributes, {"gen_ai.response.model", "gen_ai.request.model", "llm.model_name"});
  return usage;
}

std::optional<Usage> usage_of(const Span& span) {
  return usage_of(span.attributes);
}

}  // namespace kelto::server::otlp
