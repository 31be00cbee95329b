// Listing and opening HID devices.
#include <gtest/gtest.h>

#include "devices.h"
#include "exceptions.h"
#include "hid_transport.h"

using namespace testing_support;

namespace {

// Copies the serials out of an array that ends with a null pointer, then gives the array back to
// the transport class. A null list becomes the entry "<null>", so that a test can tell it from an
// empty one.
std::vector<std::string> listed(unsigned short vid, unsigned short pid) {
  char** list = calder::CHIDTransport::pListDeviceSerials(vid, pid);
  std::vector<std::string> out;
  if (list == nullptr) return {"<null>"};
  for (char** entry = list; *entry != nullptr; ++entry) out.push_back(*entry);
  calder::CHIDTransport::vFreeDeviceList(list);
  return out;
}

// Returns the message of the IOException, or an empty string when the device opened. Other
// exceptions pass through and fail the test.
std::string openError(calder::CHIDTransport& transport) {
  try {
    transport.Open();
  } catch (const IOException& e) {
    return e.what();
  }
  return "";
}

TEST(Enumeration, SortedWithoutDuplicates) {
  // The twin shares its serial with another device and differs only in name, so the serial must
  // appear once. The lowest serial is given last to show that the list is sorted.
  devsim::DeviceSpec twin = device("BBBBBBBBBBBB");
  twin.name = "twin";
  devsim::Simulator sim(devices({device("BBBBBBBBBBBB"), twin, device("AAAAAAAAAAAA")}));
  EXPECT_EQ(listed(0x0483, 0xA2AC), (std::vector<std::string>{"AAAAAAAAAAAA", "BBBBBBBBBBBB"}));
}

TEST(Enumeration, ManufacturerMattersOnlyWithoutVendorId) {
  devsim::DeviceSpec foreign = device("000000000002");
  foreign.manufacturer = "Someone else";
  devsim::Simulator sim(devices({device("000000000001"), foreign}));
  // With both ids zero, the device of the other manufacturer is left out; with the real ids, both
  // are listed.
  EXPECT_EQ(listed(0, 0), (std::vector<std::string>{"000000000001"}));
  EXPECT_EQ(listed(0x0483, 0xA2AC), (std::vector<std::string>{"000000000001", "000000000002"}));

  calder::CHIDTransport transport;
  // Opening follows the same rule: the serial alone does not reach the foreign device, but adding
  // the ids does.
  transport.setSerialNumber("000000000002");
  EXPECT_EQ(openError(transport), "Device not detected");
  transport.setVidPid(0x0483, 0xA2AC);
  EXPECT_EQ(openError(transport), "");
}

TEST(Enumeration, NoDeviceIsAnEmptyList) {
  devsim::Simulator sim(devices({}));
  // A null result would arrive as one "<null>" entry, so this also proves that a real, empty list
  // came back.
  EXPECT_TRUE(listed(0x0483, 0xA2AC).empty());
}

TEST(Open, NeedsSomeFilter) {
  devsim::Simulator sim(devices({device("000000000001")}));
  calder::CHIDTransport transport;
  // A connected device is not enough: with nothing set, Open refuses to pick one. A product name
  // alone is a sufficient filter.
  EXPECT_EQ(openError(transport), "Device not detected");
  transport.setProductName("Vexor");
  EXPECT_EQ(openError(transport), "");
  EXPECT_TRUE(transport.IsOpen());
}

TEST(Open, ByProductAndSerial) {
  devsim::Simulator sim(devices({device("000000000001", "Vexor"), device("000000000002", "Pellowen")}));
  calder::CHIDTransport transport;
  // No ids or serial are set here, so the name alone has to select the second device.
  transport.setProductName("Pellowen");
  ASSERT_EQ(openError(transport), "");
  EXPECT_EQ(transport.getProductName(), "Pellowen");
  EXPECT_EQ(transport.getReleaseNumber(), 0x0100);

  calder::CHIDTransport bySerial;
  bySerial.setVidPid(0x0483, 0xA2AC);
  bySerial.setSerialNumber("000000000002");
  ASSERT_EQ(openError(bySerial), "");
  EXPECT_EQ(bySerial.getProductName(), "Pellowen");

  calder::CHIDTransport unknown;
  unknown.setVidPid(0x0483, 0xA2AC);
  // The ids match both devices, but a serial that neither has must still prevent the open.
  unknown.setSerialNumber("0000000000FF");
  EXPECT_EQ(openError(unknown), "Device not detected");
}

TEST(Open, SerialComparedWithoutCase) {
  // The device reports its serial in lower case and the filter asks in upper case.
  devsim::Simulator sim(devices({device("abcdef012345")}));
  calder::CHIDTransport transport;
  transport.setVidPid(0x0483, 0xA2AC);
  transport.setSerialNumber("ABCDEF012345");
  EXPECT_EQ(openError(transport), "");
}

TEST(Open, UsagePageFilter) {
  devsim::DeviceSpec spec = device("000000000001");
  spec.usagePage = 0xF1D0;
  devsim::Simulator sim(devices({spec}));
  calder::CHIDTransport transport;
  transport.setVidPid(0x0483, 0xA2AC);
  transport.setSerialNumber("000000000001");
  // The ids and the serial match, so only the usage page can cause this refusal. The same
  // transport then opens once the page is corrected, which shows that a failed Open can be
  // repeated.
  transport.setUsagePage(0xFF00);
  EXPECT_EQ(openError(transport), "Device not detected");
  transport.setUsagePage(0xF1D0);
  EXPECT_EQ(openError(transport), "");
}

TEST(MatchWString, ComparesTheConvertedText) {
  wchar_t vexor[] = L"Vexor";
  EXPECT_TRUE(calder::matchWString("Vexor", vexor));
  // Neither a prefix nor an empty text may match, and a null device string counts as no match.
  EXPECT_FALSE(calder::matchWString("Vexo", vexor));
  EXPECT_FALSE(calder::matchWString("", vexor));
  EXPECT_FALSE(calder::matchWString("Vexor", nullptr));
  wchar_t unconvertible[] = {0x10FFFF, 0};  // not representable in the C locale
  // A conversion that put a question mark in place of the character would match here, so text that
  // cannot be converted has to count as different.
  EXPECT_FALSE(calder::matchWString("?", unconvertible));
}

}  // namespace
