/*
 * Turns one line of text into an action on the simulated devices and a JSON reply.
 * executeControlCommand splits the line into words, looks the first one up in a static table and
 * runs its handler with the registry and the words. Handlers check their arguments through
 * Arguments, deviceArg and faultArgs, which throw on bad input; the exception ends the command and
 * its message becomes the error reply. A handler returns only its own result fields, to which the
 * ok flag is added at the end.
 */
#include "control_commands.h"

#include <functional>
#include <map>
#include <stdexcept>

#include "device_json.h"
#include "unix_socket.h"

namespace devsim {

using nlohmann::json;

namespace {

// Its message reaches the client as the "error" text of the reply.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Words separated by blanks; a word that starts with '"' is a JSON string and
// one that starts with '{' takes the rest of the line as a JSON object.
std::vector<json> tokenize(const std::string& line) {
  std::vector<json> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
    } else if (line[i] == '{') {
      words.push_back(json::parse(line.substr(i)));
      break;
    } else if (line[i] == '"') {
      // A backslash skips the character after it, so an escaped quote does not end the word. That
      // skip can step past the end of the line, hence the >= below.
      size_t end = i + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      if (end >= line.size()) throw CommandError("unterminated string");
      // The quotes are kept in the substring because the JSON parser needs them to decode the
      // escapes.
      words.push_back(json::parse(line.substr(i, end - i + 1)));
      i = end + 1;
    } else {
      size_t end = line.find_first_of(" \t\r", i);
      if (end == std::string::npos) end = line.size();
      // A bare word is stored as a JSON string, so text() reads it the same way as a quoted one.
      // Digits stay text too, until number() converts them.
      words.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  return words;
}

// Checked access to the words by position. Index 0 is the command name and, for commands on one
// device, index 1 is the device; a missing word or one of the wrong JSON type throws.
class Arguments {
 public:
  explicit Arguments(std::vector<json> words) : words_(std::move(words)) {}
  size_t size() const { return words_.size(); }
  std::string text(size_t i) const {
    if (i >= words_.size() || !words_[i].is_string()) throw CommandError("argument " + std::to_string(i) + " missing");
    return words_[i].get<std::string>();
  }
  long number(size_t i) const {
    std::string t = text(i);
    size_t used = 0;
    long value = 0;
    try {
      // Base 0 takes the radix from the prefix: "0x10" is 16 and "010" is 8.
      value = std::stol(t, &used, 0);
    } catch (const std::exception&) {
      used = 0;
    }
    // The whole word must be consumed: "12ms" uses 2 of 4 characters and is refused. The empty
    // check is needed because a failed conversion leaves used at 0, which equals the length of an
    // empty word.
    if (used != t.size() || t.empty()) throw CommandError("not a number: " + t);
    return value;
  }
  const json& object(size_t i) const {
    if (i >= words_.size() || !words_[i].is_object()) throw CommandError("argument " + std::to_string(i) + " must be a JSON object");
    return words_[i];
  }

 private:
  std::vector<json> words_;
};

std::shared_ptr<Device> deviceArg(DeviceRegistry& devices, const Arguments& args) {
  std::string name = args.text(1);
  auto device = devices.byName(name);
  if (!device) throw CommandError("no device named " + name);
  return device;
}

// <kind> [count [ms]] from the argument at `at` on.
Fault faultArgs(const Arguments& args, size_t at, std::optional<uint32_t> function) {
  // The kind is at index 2 for "fault" and 3 for "fault-to". Words left out keep the defaults of
  // Fault, so with at = 2 "fault d garbage 3 50" sets a count of 3 and a delay of 50.
  auto kind = faultKindFromName(args.text(at));
  if (!kind) throw CommandError("unknown fault: " + args.text(at));
  Fault fault;
  fault.kind = *kind;
  if (args.size() > at + 1) fault.count = static_cast<int>(args.number(at + 1));
  if (args.size() > at + 2) fault.delayMs = static_cast<int>(args.number(at + 2));
  if (fault.count < 1) throw CommandError("fault count must be at least 1");
  // Without a code the fault can hit a request with whatever function, even an undecodable one;
  // see Device::takeFault.
  fault.function = function;
  return fault;
}

json hexList(const std::vector<std::vector<uint8_t>>& entries) {
  // Starting from an explicit array makes an empty log come out as [] and not as null.
  json out = json::array();
  for (const auto& e : entries) out.push_back(ipc::toHex(e));
  return out;
}

json describe(Device& d) {
  json out = identityToJson(d.identity());
  out["firmwareMajor"] = d.state().firmwareMajor();
  out["firmwareMinor"] = d.state().firmwareMinor();
  out["path"] = d.path();
  out["plugged"] = d.plugged();
  return out;
}

using Command = std::function<json(DeviceRegistry&, const Arguments&)>;

const std::map<std::string, Command>& commands() {
  // Built once, on the first call, and shared by later ones. Each handler must return a JSON
  // object, since "ok" is inserted into its result.
  static const std::map<std::string, Command> table = {
      {"ping", [](DeviceRegistry&, const Arguments&) { return json::object(); }},
      {"list",
       [](DeviceRegistry& devices, const Arguments&) {
         json list = json::array();
         for (const auto& d : devices.all()) list.push_back(describe(*d));
         return json{{"devices", list}};
       }},
      {"pins",
       [](DeviceRegistry& devices, const Arguments&) {
         return json{{"user", devices.pins().user}, {"so", devices.pins().so}};
       }},
      {"plug",
       [](DeviceRegistry& devices, const Arguments& args) {
         DeviceIdentity identity = identityFromJson(args.object(1));
         const std::string path = pathFromJson(args.object(1));
         // The lookup key has to be worked out before the identity is moved into the registry
         // below.
         std::string name = identity.name.empty() ? identity.serial : identity.name;
         auto device = devices.byName(name);
         if (device)
           devices.plug(*device, path);
         else
           device = devices.add(std::move(identity), path);
         return json{{"device", describe(*device)}};
       }},
      {"replug",
       [](DeviceRegistry& devices, const Arguments& args) {
         // Without a third word the path passed on is the empty string.
         devices.plug(*deviceArg(devices, args), args.size() > 2 ? args.text(2) : std::string());
         return json::object();
       }},
      {"unplug",
       [](DeviceRegistry& devices, const Arguments& args) {
         deviceArg(devices, args)->unplug();
         return json::object();
       }},
      {"button",
       [](DeviceRegistry& devices, const Arguments& args) {
         std::string state = args.text(2);
         if (state != "pressed" && state != "released") throw CommandError("button state is pressed or released");
         deviceArg(devices, args)->setButton(state == "pressed");
         return json::object();
       }},
      {"delay",
       [](DeviceRegistry& devices, const Arguments& args) {
         deviceArg(devices, args)->delayFunction(static_cast<uint32_t>(args.number(2)), static_cast<int>(args.number(3)));
         return json::object();
       }},
      {"fault",
       [](DeviceRegistry& devices, const Arguments& args) {
         deviceArg(devices, args)->injectFault(faultArgs(args, 2, std::nullopt));
         return json::object();
       }},
      {"fault-to",
       [](DeviceRegistry& devices, const Arguments& args) {
         auto device = deviceArg(devices, args);
         const long function = args.number(2);
         // Tested before the cast, which would turn -1 into the valid-looking code 4294967295.
         if (function < 0) throw CommandError("fault-to needs a function code");
         device->injectFault(faultArgs(args, 3, static_cast<uint32_t>(function)));
         return json::object();
       }},
      {"idle",
       [](DeviceRegistry& devices, const Arguments& args) {
         deviceArg(devices, args)->waitUntilIdle();
         return json::object();
       }},
      {"connections",
       [](DeviceRegistry& devices, const Arguments& args) {
         auto device = deviceArg(devices, args);
         const std::string what = args.text(2);
         if (what == "drip-handshake") {
           const long pace = args.number(3);
           // dripNextHandshake takes a pace of 0 or less as no drip at all, so such a command
           // would be accepted without effect.
           if (pace < 1) throw CommandError("the pace must be at least 1 ms");
           device->dripNextHandshake(static_cast<int>(pace));
         } else if (what == "hold" || what == "release") {
           device->holdConnections(what == "hold");
         } else {
           throw CommandError("connections: drip-handshake <ms>, hold or release");
         }
         return json::object();
       }},
      {"answer-raw",
       [](DeviceRegistry& devices, const Arguments& args) {
         auto device = deviceArg(devices, args);
         std::vector<std::vector<uint8_t>> reports;
         // With no hex words an empty list is still handed over, and the next request then gets a
         // raw plan holding no reports.
         for (size_t i = 2; i < args.size(); ++i) reports.push_back(ipc::fromHex(args.text(i)));
         device->answerNextWithReports(std::move(reports));
         return json::object();
       }},
      {"answer",
       [](DeviceRegistry& devices, const Arguments& args) {
         auto device = deviceArg(devices, args);
         std::vector<std::vector<uint8_t>> messages;
         for (size_t i = 2; i < args.size(); ++i) messages.push_back(ipc::fromHex(args.text(i)));
         // An empty list would queue nothing, yet the command would report success.
         if (messages.empty()) throw CommandError("answer needs at least one reply message");
         device->answerNextWithMessages(std::move(messages));
         return json::object();
       }},
      {"answer-to",
       [](DeviceRegistry& devices, const Arguments& args) {
         auto device = deviceArg(devices, args);
         const long function = args.number(2);
         if (function < 0) throw CommandError("answer-to needs a function code");
         std::vector<std::vector<uint8_t>> messages;
         // The messages start one word later than for "answer", after the function code.
         for (size_t i = 3; i < args.size(); ++i) messages.push_back(ipc::fromHex(args.text(i)));
         if (messages.empty()) throw CommandError("answer-to needs at least one reply message");
         device->answerFunctionWithMessages(static_cast<uint32_t>(function), std::move(messages));
         return json::object();
       }},
      {"requests",
       [](DeviceRegistry& devices, const Arguments& args) {
         auto device = deviceArg(devices, args);
         // Lets the connections take in what the host has already written, so the log read next
         // includes it. The wait is bounded, so the reply comes even if a connection does not
         // settle.
         device->settle();
         return json{{"requests", hexList(device->requests())}};
       }},
      {"reports",
       [](DeviceRegistry& devices, const Arguments& args) {
         auto device = deviceArg(devices, args);
         device->settle();
         return json{{"reports", hexList(device->reports())}};
       }},
      {"clear",
       [](DeviceRegistry& devices, const Arguments& args) {
         deviceArg(devices, args)->clearLogs();
         return json::object();
       }},
      {"log",
       [](DeviceRegistry& devices, const Arguments& args) {
         return json{{"lines", deviceArg(devices, args)->state().logLines()}};
       }},
  };
  return table;
}

}  // namespace

json executeControlCommand(DeviceRegistry& devices, const std::string& line) {
  try {
    // Splitting happens inside the try block, so malformed JSON in the line also becomes an error
    // reply and does not escape to the caller.
    Arguments args(tokenize(line));
    if (args.size() == 0) throw CommandError("empty command");
    // A line that starts with a JSON object fails here, because text() accepts strings only.
    auto it = commands().find(args.text(0));
    if (it == commands().end()) throw CommandError("unknown command: " + args.text(0));
    json reply = it->second(devices, args);
    reply["ok"] = true;
    return reply;
  } catch (const std::exception& e) {
    return json{{"ok", false}, {"error", e.what()}};
  }
}

}  // namespace devsim
