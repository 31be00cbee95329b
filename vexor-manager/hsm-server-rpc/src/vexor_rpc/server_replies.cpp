/*
 * Picks typed values out of the update server's JSON replies. The readers all go through member,
 * so a null reply yields no values while a reply that is an array, number or text throws. A result
 * text is written to the caller's variable only when the reply carries one.
 */
#include "vexor_rpc/server_replies.h"

namespace server_replies {

json* member(json& value, const char* key) {
  // Without this early return a null would reach the subscript below, which turns a null into an
  // object instead of throwing.
  if (value.is_null()) return nullptr;
  if (!value.is_object()) (void)value[key];  // throws type_error 305
  const json::iterator found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::optional<bool> boolMember(json& value, const char* key) {
  const json* found = member(value, key);
  if (!found || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::string> stringMember(json& value, const char* key) {
  const json* found = member(value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> newerManager(json& reply, std::string& updateUrl) {
  const std::optional<bool> versionOk = boolMember(reply, "versionOk");
  if (!versionOk || *versionOk) return false;
  const std::optional<std::string> url = stringMember(reply, "updateUrl");
  if (!url) return std::nullopt;
  updateUrl = *url;
  return true;
}

bool readFinalCommands(json& commands, std::string& message, bool& updateAvailable, bool& error, bool& prompt) {
  updateAvailable = error = prompt = false;
  if (std::optional<std::string> text = stringMember(commands, "message")) message = *text;
  updateAvailable = boolMember(commands, "updateAvailable").value_or(false);
  error = boolMember(commands, "error").value_or(false);
  prompt = boolMember(commands, "prompt").value_or(false);
  return error;
}

bool certificateRequested(json& reply, std::string& message) {
  json* found = member(reply, "commands");
  // A reply without "commands" is read as null, which has no members: message stays as it was and
  // the result is true.
  json commands = found ? *found : json();
  if (std::optional<std::string> text = stringMember(commands, "message")) message = *text;
  return !boolMember(commands, "error").value_or(false);
}

}  // namespace server_replies
