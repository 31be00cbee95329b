// What hid_enumerate and the open device report about simulated devices.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "devsim_client.h"

namespace devsim {
namespace {

namespace fs = std::filesystem;

// Owns copies of the strings, because the hidapi list they come from is freed before enumerate()
// returns.
struct Listed {
  std::string path;
  unsigned short vid, pid, release, usagePage;
  std::wstring serial, manufacturer, product;
};

// Keyed by serial, so the size counts distinct serials; of two devices with one serial the later
// in the list would win. An id of 0 matches any, and a null list gives an empty map.
std::map<std::wstring, Listed> enumerate(unsigned short vid = 0, unsigned short pid = 0) {
  std::map<std::wstring, Listed> out;
  hid_device_info* all = hid_enumerate(vid, pid);
  for (hid_device_info* d = all; d; d = d->next)
    out[d->serial_number] = {d->path, d->vendor_id, d->product_id, d->release_number, d->usage_page,
                             d->serial_number, d->manufacturer_string, d->product_string};
  hid_free_enumeration(all);
  return out;
}

// Sets nothing but the serial, so the other fields keep the defaults of DeviceSpec.
DeviceSpec spec(const std::string& serial) {
  DeviceSpec d;
  d.serial = serial;
  return d;
}

// Each test gets a fixture, and so a simulator, of its own: devices plugged, moved or unplugged in
// one test are not seen by the next.
class Enumeration : public ::testing::Test {
 protected:
  // Static, because it runs in the initialiser of sim. One device differs from the defaults in
  // every field the tests compare, so that a value taken from the wrong device shows.
  static SimulatorOptions options() {
    DeviceSpec other = spec("abcdef012345");  // lower case stays as given
    other.product = "Pellowen";
    other.manufacturer = "Someone Else";
    other.vid = 0x1234;
    other.pid = 0x5678;
    other.usagePage = 0xF1D0;
    other.release = 0x0207;
    DeviceSpec oddSerial = spec("SN-1");
    return {{spec("0123456789AB"), other, oddSerial}};
  }
  Simulator sim{options()};
};

TEST_F(Enumeration, ListsEveryPluggedDeviceWithItsUsbFields) {
  auto listed = enumerate();
  ASSERT_EQ(listed.size(), 3u);

  // This device was described by its serial alone, so the values expected here are the defaults.
  const Listed& vexor = listed.at(L"0123456789AB");
  EXPECT_EQ(vexor.vid, 0x0483);
  EXPECT_EQ(vexor.pid, 0xA2AC);
  EXPECT_EQ(vexor.usagePage, 0xFF00);
  EXPECT_EQ(vexor.release, 0x0100);
  EXPECT_EQ(vexor.manufacturer, L"Calderix");
  EXPECT_EQ(vexor.product, L"Vexor");
  EXPECT_FALSE(vexor.path.empty());

  const Listed& other = listed.at(L"abcdef012345");
  EXPECT_EQ(other.vid, 0x1234);
  EXPECT_EQ(other.pid, 0x5678);
  EXPECT_EQ(other.usagePage, 0xF1D0);
  EXPECT_EQ(other.release, 0x0207);
  EXPECT_EQ(other.manufacturer, L"Someone Else");
  EXPECT_EQ(other.product, L"Pellowen");
  EXPECT_NE(other.path, vexor.path);

  // A serial that is not twelve hex digits is listed unchanged as well.
  EXPECT_EQ(listed.count(L"SN-1"), 1u);
}

TEST_F(Enumeration, FiltersByVendorAndProductId) {
  // Two of the three devices keep the default ids; the third has 0x1234 and 0x5678.
  EXPECT_EQ(enumerate(0x0483, 0).size(), 2u);
  EXPECT_EQ(enumerate(0x0483, 0xA2AC).size(), 2u);
  EXPECT_EQ(enumerate(0x1234, 0x5678).size(), 1u);
  // Both ids exist, but on different devices: a device must match the two together.
  EXPECT_EQ(enumerate(0x1234, 0xA2AC).size(), 0u);
  EXPECT_EQ(enumerate(0, 0x5678).size(), 1u);
}

TEST_F(Enumeration, ReadsTheSocketVariableAtEveryCall) {
  // Copied into a string, because the pointer from getenv need not stay valid once the variable is
  // unset.
  std::string socket = std::getenv("DEVSIM_SOCKET");
  const std::string path = sim.path("0123456789AB");
  unsetenv("DEVSIM_SOCKET");
  EXPECT_EQ(hid_enumerate(0, 0), nullptr);
  EXPECT_EQ(hid_open_path(path.c_str()), nullptr);
  // The same process finds the devices again, so neither the socket path nor the earlier empty
  // result may be cached.
  setenv("DEVSIM_SOCKET", socket.c_str(), 1);
  EXPECT_EQ(enumerate().size(), 3u);
}

TEST_F(Enumeration, AddsDevicesPluggedLater) {
  DeviceSpec late = spec("FEDCBA987654");
  late.product = "Prototype";
  sim.plug(late);
  auto listed = enumerate();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed.at(L"FEDCBA987654").product, L"Prototype");
}

TEST_F(Enumeration, AnOpenDeviceReportsItsStrings) {
  auto listed = enumerate();
  hid_device* dev = hid_open_path(listed.at(L"abcdef012345").path.c_str());
  ASSERT_NE(dev, nullptr);
  wchar_t text[64];
  ASSERT_EQ(hid_get_product_string(dev, text, 64), 0);
  EXPECT_STREQ(text, L"Pellowen");
  ASSERT_EQ(hid_get_manufacturer_string(dev, text, 64), 0);
  EXPECT_STREQ(text, L"Someone Else");
  // The length counts wide characters with the terminator: 5 leaves room for four of the twelve,
  // and the call still succeeds.
  ASSERT_EQ(hid_get_serial_number_string(dev, text, 5), 0);
  EXPECT_STREQ(text, L"abcd") << "cut to the buffer";
  // In hidapi this record belongs to the open device, so it is read before hid_close and not freed
  // here.
  hid_device_info* info = hid_get_device_info(dev);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->usage_page, 0xF1D0);
  hid_close(dev);

  hid_device* bySerial = hid_open(0x0483, 0xA2AC, L"0123456789AB");
  EXPECT_NE(bySerial, nullptr);
  hid_close(bySerial);
  // The serial exists, but under vendor id 0x1234: a matching serial does not outweigh the ids.
  EXPECT_EQ(hid_open(0x0483, 0xA2AC, L"abcdef012345"), nullptr) << "other vendor id";
}

// A device that comes back may do so under another path, and another device
// may take the path it left, as hidraw numbers are reused.
TEST_F(Enumeration, PathsChangeAndAreTakenOver) {
  const std::string old = enumerate().at(L"0123456789AB").path;
  sim.unplug("0123456789AB");
  EXPECT_EQ(hid_open_path(old.c_str()), nullptr) << "unplugged";
  // The device returns under a plain name, which leaves its old path free for the newcomer below.
  sim.replug("0123456789AB", "devsim:moved");
  EXPECT_EQ(enumerate().at(L"0123456789AB").path, "devsim:moved");
  EXPECT_EQ(hid_open_path(old.c_str()), nullptr) << "nothing at the old path";

  DeviceSpec newcomer = spec("FEDCBA987654");
  newcomer.path = old;
  sim.plug(newcomer);
  EXPECT_EQ(enumerate().at(L"FEDCBA987654").path, old);
  EXPECT_EQ(sim.path("FEDCBA987654"), old);
  // The path now leads to the newcomer; the serial read back shows that it does not still reach
  // the device that was there first.
  hid_device* dev = hid_open_path(old.c_str());
  ASSERT_NE(dev, nullptr);
  wchar_t serial[64];
  ASSERT_EQ(hid_get_serial_number_string(dev, serial, 64), 0);
  EXPECT_STREQ(serial, L"FEDCBA987654");
  hid_close(dev);

  // The newcomer holds the old path, so a third device may not move there: one path would name two
  // devices.
  EXPECT_THROW(sim.replug("SN-1", old), std::runtime_error) << "a plugged device's path";
}

// As a hidraw node is: a host locks the device by its file, and simulators
// side by side, whose devices share serials, share none.
TEST_F(Enumeration, ADeviceIsListedAtAFileOfItsOwnInTheSimulatorsDirectory) {
  std::set<std::string> paths;
  for (const auto& [serial, listed] : enumerate()) {
    SCOPED_TRACE(listed.path);
    EXPECT_TRUE(fs::is_regular_file(listed.path));
    // The comparison is textual, so the directory is resolved first; a symbolic link in it would
    // otherwise make equal places differ.
    EXPECT_EQ(fs::path(listed.path).parent_path(), fs::canonical(sim.dir()));
    paths.insert(listed.path);
  }
  // A set drops duplicates, so three entries for three devices mean that no two share a file.
  EXPECT_EQ(paths.size(), 3u);

  // Has the same serials as the first simulator, so only the paths can tell their devices apart.
  Simulator beside(options());
  for (const auto& [serial, listed] : enumerate()) EXPECT_EQ(paths.count(listed.path), 0u) << listed.path;
}

TEST_F(Enumeration, APathTheDescriptionNamesIsKeptAsGiven) {
  DeviceSpec named = spec("FEDCBA987654");
  named.path = "devsim:named";
  sim.plug(named);
  EXPECT_EQ(enumerate().at(L"FEDCBA987654").path, "devsim:named");
  EXPECT_FALSE(fs::exists("devsim:named")) << "a plain name, no file";
  hid_device* dev = hid_open_path("devsim:named");
  EXPECT_NE(dev, nullptr);
  hid_close(dev);
}

TEST_F(Enumeration, UnknownPathsDoNotOpen) {
  EXPECT_EQ(hid_open_path("devsim:nothing"), nullptr);
  // Called with null, as there is no device: hidapi then gives the error of the last call that was
  // not tied to one, here the failed open.
  EXPECT_STRNE(hid_error(nullptr), L"Success");
}

TEST(EnumerationWithoutSimulator, NoSocketVariableMeansNoDevices) {
  // Clears what the environment may have set, so that the result does not depend on how the test
  // is started.
  unsetenv("DEVSIM_SOCKET");
  EXPECT_EQ(hid_enumerate(0, 0), nullptr);
}

}  // namespace
}  // namespace devsim
