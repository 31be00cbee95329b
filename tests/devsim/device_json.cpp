/*
 * Converts between JSON device specs, DeviceIdentity and the JSON entry that enumeration shows. A
 * spec is checked for unknown keys first and then read over the struct's own defaults, so an
 * omitted key keeps its default. The path is no part of the identity: identityFromJson accepts the
 * key but does not read it, and pathFromJson fetches it from the same spec.
 */
#include "device_json.h"

#include <set>
#include <stdexcept>

namespace devsim {

using nlohmann::json;

DeviceIdentity identityFromJson(const json& spec) {
  // Has to list each key read below and in pathFromJson: a key missing here is refused before it
  // can be read.
  static const std::set<std::string> known = {
      "name",      "serial",       "product",     "manufacturer",    "vid",           "pid",
      "usagePage", "usage",        "release",     "interfaceNumber", "firmwareMajor", "firmwareMinor",
      "framing",   "answersProbe", "initialised", "label",           "tokenDir",      "path"};
  if (!spec.is_object()) throw std::runtime_error("a device spec is a JSON object");
  for (const auto& item : spec.items())
    if (!known.count(item.key())) throw std::runtime_error("unknown device spec key: " + item.key());

  DeviceIdentity id;
  id.serial = spec.value("serial", id.serial);
  // The serial is read first because it is the default name: {"serial": "A1"} gives the name "A1"
  // too. With neither key both stay empty, which DeviceRegistry::add refuses.
  id.name = spec.value("name", id.serial);
  id.product = spec.value("product", id.product);
  id.manufacturer = spec.value("manufacturer", id.manufacturer);
  id.vid = spec.value("vid", id.vid);
  id.pid = spec.value("pid", id.pid);
  id.usagePage = spec.value("usagePage", id.usagePage);
  id.usage = spec.value("usage", id.usage);
  id.release = spec.value("release", id.release);
  id.interfaceNumber = spec.value("interfaceNumber", id.interfaceNumber);
  id.firmwareMajor = spec.value("firmwareMajor", id.firmwareMajor);
  id.firmwareMinor = spec.value("firmwareMinor", id.firmwareMinor);
  // Checked as text before it becomes a bool, since a misspelt "u2f" would otherwise turn into
  // plain HID.
  std::string framing = spec.value("framing", std::string("hid"));
  if (framing != "hid" && framing != "u2fhid") throw std::runtime_error("framing must be hid or u2fhid: " + framing);
  id.u2fhid = framing == "u2fhid";
  id.answersProbe = spec.value("answersProbe", id.answersProbe);
  id.initialised = spec.value("initialised", id.initialised);
  id.label = spec.value("label", id.label);
  id.tokenDir = spec.value("tokenDir", id.tokenDir);
  return id;
}

std::string pathFromJson(const json& spec) {
  const std::string path = spec.value("path", std::string());
  // An absent path returns the empty string, so an explicit "" is refused rather than taken for an
  // absent one.
  if (spec.contains("path") && path.empty()) throw std::runtime_error("a device path must not be empty");
  return path;
}

// Uses the keys that identityFromJson accepts, so the result can be read back as a spec. The
// framing bool becomes its text again.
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
