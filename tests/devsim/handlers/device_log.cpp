// The device log as text: its lines separated by line feeds.
#include "handler_api.h"

namespace devsim {
namespace {

// The log goes out in one reply, which must fit the module's 2048-byte
// buffer: the device hands out its newest lines up to this size.
constexpr size_t kMaxLogText = 1536;

// The whole log or, when it does not fit the host's room, only its size.
void readLogEntries(DeviceState& device, const Request& request, Reply& reply) {
  const CK_ULONG room = request.ulong(req::kOutLen);
  const std::vector<std::string> lines = device.logLines();
  std::string text;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const size_t grown = text.size() + line->size() + (text.empty() ? 0 : 1);
    if (grown > kMaxLogText) break;
    text = text.empty() ? *line : *line + '\n' + text;
  }
  if (text.size() > room) {
    reply.rv(CKR_BUFFER_TOO_SMALL);
    reply.ulong(rep::kLength, text.size());
    return;
  }
  reply.rv(CKR_OK);
  reply.bytes(rep::kData, text);
  reply.ulong(rep::kLength, text.size());
}

const HandlerRegistrar registrar({
    {FN_READ_LOG_ENTRIES, readLogEntries, "FN_READ_LOG_ENTRIES"},
});

}  // namespace
}  // namespace devsim
