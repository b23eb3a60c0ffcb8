/*
 * Answers the `greet` command with a greeting built from its `name` argument. dispatch_command
 * returns false without responding when the command is another one, so the caller can still pass
 * it on. For `greet` it responds once and returns true even if the arguments are refused, the
 * failure text naming the reason.
 */
#include "greet.hpp"

namespace selvary::shell {

namespace {

// How the argument reader describes a value of the wrong type.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float: {
      std::string text = value.dump();
      // Keeps a float from reading like an integer: a text of "5" would become "5.0", while
      // "1e+20" stays as it is.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

bool dispatch_command(Invocation& invocation) {
  if (invocation.command != "greet") return false;
  const std::string command = "greet", key = "name";
  std::string reason;
  if (std::holds_alternative<Bytes>(invocation.payload)) {
    reason = "command " + command + " expected a value for key " + key +
             " but the IPC call used a bytes payload";
  } else {
    const auto& args = std::get<nlohmann::json>(invocation.payload);
    // The object test comes first, so the key is looked up only in an object.
    if (!args.is_object() || !args.contains(key)) {
      reason = "command " + command + " missing required key " + key;
    } else if (!args[key].is_string()) {
      // {"name":5} ends as "invalid args `name` for command `greet`: invalid type: integer `5`,
      // expected a string".
      reason = "invalid type: " + describe(args[key]) + ", expected a string";
    } else {
      invocation.respond(Answer::success("Hello, " + args[key].get<std::string>() + kGreetingClose));
      return true;
    }
  }
  invocation.respond(Answer::failure("invalid args `" + key + "` for command `" + command + "`: " + reason));
  return true;
}

bool command_handler_shim(Invocation& invocation) { return dispatch_command(invocation); }

}  // namespace selvary::shell
