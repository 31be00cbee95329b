// Readers of the update server's JSON replies. A member counts only with the
// type its reader expects; a missing member or one of another type is absent.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace server_replies {

using json = nlohmann::json;

// The member named key, or null when absent. A null value counts as an empty
// object; looking into any other value that is not an object throws the JSON
// library's type error, as indexing it would.
json* member(json& value, const char* key);
std::optional<bool> boolMember(json& value, const char* key);
std::optional<std::string> stringMember(json& value, const char* key);

// The version reply of a 200 answer with a body: true and updateUrl when a
// newer manager exists; false when "versionOk" is absent or true; nullopt
// when "versionOk" is false without an "updateUrl" (the caller's failure).
std::optional<bool> newerManager(json& reply, std::string& updateUrl);

// The final ServerCommands into the caller's values: flags false unless the
// commands carry them, message only when they carry one. True when "error" is true.
bool readFinalCommands(json& commands, std::string& message, bool& updateAvailable, bool& error, bool& prompt);

// The certificate request's reply: true unless its "commands" say "error";
// message from "commands"."message" when there is one.
bool certificateRequested(json& reply, std::string& message);

}  // namespace server_replies
