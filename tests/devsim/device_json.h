// Device descriptions in JSON: the devices of the configuration file and the
// control interface, and the USB view that enumeration shows.
#pragma once

#include <nlohmann/json.hpp>

#include "device_state.h"

namespace devsim {

// Keys: name, serial, product, manufacturer, vid, pid, usagePage, usage,
// release, interfaceNumber, firmwareMajor, firmwareMinor, framing ("hid" or
// "u2fhid"), answersProbe, initialised, label, tokenDir, and path (read by
// pathFromJson). Throws on unknown keys and bad values, so that a typo in a
// test does not pass unnoticed.
DeviceIdentity identityFromJson(const nlohmann::json& description);
// The HID path a description asks for; empty for the simulator's own choice.
std::string pathFromJson(const nlohmann::json& description);
nlohmann::json identityToJson(const DeviceIdentity& identity);

// What hid_enumerate lists for a device.
nlohmann::json usbDescription(const DeviceIdentity& identity, const std::string& path);

}  // namespace devsim
