// One batch of server commands carried out on the device through the raw
// port functions of the module in use.
#include <wx/base64.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

#include "vexor_rpc/server_replies.h"
#include "vexor_rpc/vendor_access.h"
#include "vexor_rpc/vexor_rpc.h"

using server_replies::boolMember;
using server_replies::member;
using server_replies::stringMember;

namespace {

constexpr unsigned short kDefaultVid = 0x0483;
constexpr unsigned short kDefaultPid = 0xA2AC;
constexpr int kPortTimeoutMs = 6000;
// The device's answers can exceed 512 bytes (backup pieces); the module's own
// exchanges fit an answer into 2048.
constexpr unsigned int kAnswerBufferSize = 4096;
constexpr int kReopenAttempts = 3;
constexpr unsigned long kReopenPauseMs = 3000;
// More than any sleep call here takes; longer delays are cut to it.
constexpr double kLongestDelayMs = std::numeric_limits<int32_t>::max();

// A number member as a 16-bit USB id, else the default.
unsigned short usbId(json& commands, const char* key, unsigned short fallback) {
  const json* value = member(commands, key);
  if (!value || !value->is_number()) return fallback;
  if (value->is_number_unsigned()) return static_cast<unsigned short>(value->get<uint64_t>());
  if (value->is_number_integer()) return static_cast<unsigned short>(value->get<int64_t>());
  const double number = value->get<double>();
  if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) return 0;
  return static_cast<unsigned short>(static_cast<int64_t>(number));
}

// Waits the whole milliseconds of a number member; a negative delay waits nothing.
void waitFor(json& entry, const char* key) {
  const json* value = member(entry, key);
  if (!value || !value->is_number()) return;
  const double ms = value->get<double>();
  if (!(ms >= 1)) return;
  wxMilliSleep(static_cast<unsigned long>(std::min(std::floor(ms), kLongestDelayMs)));
}

struct PortTarget {
  unsigned short vid, pid;
  std::optional<std::string> product, serial;
};

void* openPort(const TVexorFunctions& vendor, const PortTarget& target) {
  return vendor.pOpenPort(target.vid, target.pid, kPortTimeoutMs, target.product ? target.product->c_str() : nullptr,
                          target.serial ? target.serial->c_str() : nullptr);
}

// The device may restart after a frame: reopen it, pausing after each miss.
void* reopenPort(const TVexorFunctions& vendor, const PortTarget& target, void* port) {
  vendor.vClosePort(port);
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    if (void* reopened = openPort(vendor, target)) return reopened;
    wxMilliSleep(kReopenPauseMs);
  }
  return nullptr;
}

// Writes one frame and reads its answer: the answer's base64 text, the empty
// text when it was not read, nullopt when the write failed.
std::optional<std::string> exchangeFrame(const TVexorFunctions& vendor, void* port, const std::string& frame,
                                         size_t index) {
  const wxMemoryBuffer request = wxBase64Decode(frame.data(), frame.size(), wxBase64DecodeMode_Strict);
  const auto length = static_cast<unsigned int>(request.GetDataLen());
  if (!vendor.bWrite(port, static_cast<const char*>(request.GetData()), length)) {
    wxLogError("Write of cmd %d, %u bytes failed", static_cast<int>(index), length);
    return std::nullopt;
  }
  std::vector<char> answer(kAnswerBufferSize);
  unsigned int received = kAnswerBufferSize;
  if (!vendor.bRead(port, answer.data(), &received)) {
    wxLogError("Failed to read response for command %d", static_cast<int>(index));
    return std::string();
  }
  return std::string(wxBase64Encode(answer.data(), received).utf8_str());
}

}  // namespace

bool VexorRPC::PerformCommands(json& commands, json& results) {
  results.clear();
  PortTarget target{usbId(commands, "vid", kDefaultVid), usbId(commands, "pid", kDefaultPid),
                    stringMember(commands, "productString"), stringMember(commands, "serialNumber")};
  bool worked = false;

  if (boolMember(commands, "listDevices").value_or(false)) {
    const TVexorFunctions& vendor = requireVendorFunctions();
    json devices = json::array();
    if (DeviceSerialList list = vendor.pListDevices(target.vid, target.pid)) {
      for (char** entry = list; *entry != nullptr; ++entry) devices.push_back(*entry);
      vendor.vFreeDeviceList(list);
    }
    results["devices"] = devices;
    worked = true;
  }

  json* frames = member(commands, "deviceCmds");
  if (!frames || !frames->is_array()) return worked;
  const TVexorFunctions& vendor = requireVendorFunctions();
  void* port = openPort(vendor, target);
  if (!port) return worked;

  try {
    json* metaMember = member(commands, "cmdMeta");
    json meta = metaMember && metaMember->is_object() ? *metaMember : json::object();
    json answers = json::array();
    for (size_t index = 0; index < frames->size(); ++index) {
      json* entryMember = member(meta, std::to_string(index).c_str());
      json entry = entryMember && entryMember->is_object() ? *entryMember : json::object();
      waitFor(entry, "delayBefore");
      const std::string frame = frames->at(index).get<std::string>();
      if (std::optional<std::string> answer = exchangeFrame(vendor, port, frame, index)) answers[index] = *answer;
      waitFor(entry, "delayAfter");
      if (boolMember(entry, "reconnectPort").value_or(false)) port = reopenPort(vendor, target, port);
      worked = true;
    }
    results["deviceCmds"] = answers;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    wxLogError("Exception while performing command %s", wxString::FromUTF8(e.what()));
    worked = true;
  }
  if (port) vendor.vClosePort(port);
  return worked;
}
