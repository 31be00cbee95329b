// The update server's JSON replies through the readers the client uses on
// them. Only the JSON library's own exceptions may leave a reader.
#include <cstdint>
#include <string>

#include "vexor_rpc/server_replies.h"

using server_replies::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json reply;
  try {
    reply = json::parse(data, data + size);
  } catch (const json::exception&) {
    return 0;
  }
  try {
    json version = reply;
    std::string url;
    (void)server_replies::newerManager(version, url);

    json first = reply;
    if (json* commands = server_replies::member(first, "commands")) {
      std::string message;
      bool updateAvailable, error, prompt;
      server_replies::readFinalCommands(*commands, message, updateAvailable, error, prompt);
    }
    (void)server_replies::stringMember(first, "session");

    json certificate = reply;
    std::string message;
    (void)server_replies::certificateRequested(certificate, message);

    json commands = reply;
    bool updateAvailable, error, prompt;
    server_replies::readFinalCommands(commands, message, updateAvailable, error, prompt);
  } catch (const json::exception&) {
  }
  return 0;
}
