/*
 * Translates between JSON objects and DeviceIdentity, and builds the separate view that
 * enumeration lists. One description is read in two passes: identityFromJson accepts "path" as a
 * known key but leaves its value to pathFromJson, because a path belongs to the plugged device and
 * not to its identity. The functions share no state, and what identityToJson writes uses known
 * keys only, so identityFromJson can read it back.
 */
#include "device_json.h"

#include <set>
#include <stdexcept>

namespace devsim {

using nlohmann::json;

DeviceIdentity identityFromJson(const json& description) {
  static const std::set<std::string> known = {
      "name",      "serial",       "product",     "manufacturer",    "vid",           "pid",
      "usagePage", "usage",        "release",     "interfaceNumber", "firmwareMajor", "firmwareMinor",
      "framing",   "answersProbe", "initialised", "label",           "tokenDir",      "path"};
  if (!description.is_object()) throw std::runtime_error("a device description is a JSON object");
  // This has to be an explicit check, since value() quietly returns its default for a missing key:
  // "serail" would otherwise just leave the serial empty.
  for (const auto& item : description.items())
    if (!known.count(item.key())) throw std::runtime_error("unknown device description key: " + item.key());

  DeviceIdentity id;
  // Passing the member's own initial value as the default keeps the defaults in DeviceIdentity
  // alone; a value of the wrong JSON type makes value() throw.
  id.serial = description.value("serial", id.serial);
  // Needs the serial read first, as an absent name falls back to it.
  id.name = description.value("name", id.serial);
  id.product = description.value("product", id.product);
  id.manufacturer = description.value("manufacturer", id.manufacturer);
  id.vid = description.value("vid", id.vid);
  id.pid = description.value("pid", id.pid);
  id.usagePage = description.value("usagePage", id.usagePage);
  id.usage = description.value("usage", id.usage);
  id.release = description.value("release", id.release);
  id.interfaceNumber = description.value("interfaceNumber", id.interfaceNumber);
  id.firmwareMajor = description.value("firmwareMajor", id.firmwareMajor);
  id.firmwareMinor = description.value("firmwareMinor", id.firmwareMinor);
  std::string framing = description.value("framing", std::string("hid"));
  if (framing != "hid" && framing != "u2fhid") throw std::runtime_error("framing must be hid or u2fhid: " + framing);
  id.u2fhid = framing == "u2fhid";
  id.answersProbe = description.value("answersProbe", id.answersProbe);
  id.initialised = description.value("initialised", id.initialised);
  id.label = description.value("label", id.label);
  id.tokenDir = description.value("tokenDir", id.tokenDir);
  return id;
}

std::string pathFromJson(const json& description) {
  const std::string path = description.value("path", std::string());
  // An absent path and an empty one both read as "", so contains() tells them apart: absent is
  // allowed, empty is refused.
  if (description.contains("path") && path.empty()) throw std::runtime_error("a device path must not be empty");
  return path;
}

// The firmware numbers come from the identity, so a version installed later through
// DeviceState::setFirmware does not show here.
json identityToJson(const DeviceIdentity& id) {
  return {{"name", id.name},
          {"serial", id.serial},
          {"product", id.product},
          {"manufacturer", id.manufacturer},
          {"vid", id.vid},
          {"pid", id.pid},
          {"usagePage", id.usagePage},
          {"usage", id.usage},
          {"release", id.release},
          {"interfaceNumber", id.interfaceNumber},
          {"firmwareMajor", id.firmwareMajor},
          {"firmwareMinor", id.firmwareMinor},
          {"framing", id.u2fhid ? "u2fhid" : "hid"},
          {"answersProbe", id.answersProbe},
          {"initialised", id.initialised},
          {"label", id.label},
          {"tokenDir", id.tokenDir}};
}

json usbDescription(const DeviceIdentity& id, const std::string& path) {
  return {{"path", path},
          {"vendorId", id.vid},
          {"productId", id.pid},
          {"serial", id.serial},
          {"release", id.release},
          {"manufacturer", id.manufacturer},
          {"product", id.product},
          {"usagePage", id.usagePage},
          {"usage", id.usage},
          {"interfaceNumber", id.interfaceNumber}};
}

}  // namespace devsim
