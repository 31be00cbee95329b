// The device's log read with the admin password and shown on the device page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "admin_test_support.h"
#include "devicelogpage.h"
#include "mainwindow.h"
#include "proto_message.h"

using admin_testing::CAdminTest;
using admin_testing::kErrorStyle;
using gui_testing::Screenshot;
using gui_testing::SendMenu;
using testing::HasSubstr;

namespace {

const char* const kSerial = "10C000000001";
const char* const kPrompt = "Please enter the admin (SO) password to read the device logs";
constexpr uint32_t kReadLogEntries = 45;

TEST(DeviceLogPage, RendersEachLineWithItsTimeAndEntry) {
  struct Case {
    std::string text;
    const char* page;
  };
  const Case cases[] = {
      {"20240305140709:Login ok", "2024-03-05T14:07:09 Login ok<br>"},
      {"20240305140709:a: second colon", "2024-03-05T14:07:09 a: second colon<br>"},
      {"20240305140709:x < y & z", "2024-03-05T14:07:09 x &lt; y &amp; z<br>"},
      {"20240305140709:one\n\n20240306000000:two\n", "2024-03-05T14:07:09 one<br>2024-03-06T00:00:00 two<br>"},
      // Not a date and time: the line before lends its own.
      {"20240305140709:one\nnot a date:two", "2024-03-05T14:07:09 one<br>2024-03-05T14:07:09 two<br>"},
      {"20241305140709:month 13", " month 13<br>"},
      {"20240230000000:30 February", " 30 February<br>"},
      {"20240229235960:leap second", "2024-02-29T23:59:60 leap second<br>"},
      {"no colon at all", " no colon at all<br>"},
      {"20240305140709:caf\xc3\xa9", "2024-03-05T14:07:09 caf\xc3\xa9<br>"},
      {std::string("20240305140709:end\0garbage", 26), "2024-03-05T14:07:09 end<br>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(DeviceLogPage(c.text).utf8_str()), c.page) << c.text;
}

class DeviceLog : public CAdminTest {};

TEST_F(DeviceLog, AScriptedLogIsShownEscaped) {
  Start({Device(kSerial)});
  const std::string log = "20240305140709:Login ok\n20240305140710:<script> & more: here\n";
  // The size query, then the read, as the device answers them.
  Simulator().answerNextOf(kSerial, kReadLogEntries,
                           {devsim::ProtoWriter().varint(1, CKR_BUFFER_TOO_SMALL).varint(4, log.size()).data(),
                            devsim::ProtoWriter().varint(1, CKR_OK).bytes(3, log).varint(4, log.size()).data()});
  Dialogs().Password(kPrompt, "Enter Password", Simulator().soPin());
  SendMenu(&Window(), ID_LOGS_MI);
  Settle();
  EXPECT_EQ(PageText(), "2024-03-05T14:07:09 Login ok\n2024-03-05T14:07:10 <script> & more: here");
  Screenshot(&Window(), "device-log");

  // The size query asks with no room; the read with the size it was told.
  std::vector<uint64_t> rooms;
  for (const devsim::Message& request : Simulator().requests(kSerial))
    if (request.function() == kReadLogEntries) rooms.push_back(request.u(11));
  EXPECT_EQ(rooms, (std::vector<uint64_t>{0, log.size()}));
}

TEST_F(DeviceLog, TheDevicesOwnLog) {
  Start({Device(kSerial)});
  Dialogs().Password(kPrompt, "Enter Password", Simulator().soPin());
  SendMenu(&Window(), ID_LOGS_MI);
  Settle();
  // The simulated device logs its initialisation at start.
  EXPECT_TRUE(std::regex_search(PageText(), std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d token initialised)")))
      << PageText();
}

TEST_F(DeviceLog, AWrongAdminPasswordOrACancelledPrompt) {
  Start({Device(kSerial)});
  const std::string before = PageText();
  Simulator().clearLogs(kSerial);
  Dialogs().Password(kPrompt, "Enter Password", "", wxID_CANCEL);
  SendMenu(&Window(), ID_LOGS_MI);
  Settle();
  EXPECT_TRUE(FunctionCodes(kSerial).empty()) << "no module call";

  Dialogs().Password(kPrompt, "Enter Password", "87654321").Message("Login failed", "Error", kErrorStyle);
  SendMenu(&Window(), ID_LOGS_MI);
  Settle();
  EXPECT_EQ(PageText(), before);
  for (uint32_t code : FunctionCodes(kSerial)) EXPECT_NE(code, kReadLogEntries);
}

TEST_F(DeviceLog, AnEmptyLogLeavesThePage) {
  Start({Device(kSerial)});
  const std::string before = PageText();
  Simulator().answerNextOf(kSerial, kReadLogEntries, {devsim::ProtoWriter().varint(1, CKR_OK).data()});
  Dialogs().Password(kPrompt, "Enter Password", Simulator().soPin());
  SendMenu(&Window(), ID_LOGS_MI);
  Settle();
  EXPECT_EQ(PageText(), before);
}

// The log comes in one device answer, which the module reads into 2048
// bytes; beside the text the answer carries its result, the text's tag and
// length, and the length field: 8 bytes, so 2040 bytes of text at most. A
// larger size is refused before anything is read or reserved for it.
TEST_F(DeviceLog, ASizeNoAnswerCanCarryIsRefused) {
  Start({Device(kSerial)});
  const std::string before = PageText();
  for (uint64_t size :
       {uint64_t{2041}, uint64_t{2043}, uint64_t{2048}, uint64_t{2049}, uint64_t{3000}, uint64_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(size);
    Simulator().clearLogs(kSerial);
    Simulator().answerNextOf(kSerial, kReadLogEntries,
                             {devsim::ProtoWriter().varint(1, CKR_BUFFER_TOO_SMALL).varint(4, size).data()});
    Dialogs()
        .Password(kPrompt, "Enter Password", Simulator().soPin())
        .Message("The device reports a log of " + std::to_string(size) +
                     " bytes, more than one device answer can carry (2040 bytes).",
                 "Error", kErrorStyle);
    SendMenu(&Window(), ID_LOGS_MI);
    Settle();
    EXPECT_EQ(PageText(), before);
    const std::vector<uint32_t> codes = FunctionCodes(kSerial);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kReadLogEntries), 1) << "the size query only";
  }
  // A log of the largest size is read whole, in the answer the device makes.
  const std::string log = "20240305140709:" + std::string(2040 - 15, 'x');
  Simulator().clearLogs(kSerial);
  Simulator().answerNextOf(kSerial, kReadLogEntries,
                           {devsim::ProtoWriter().varint(1, CKR_BUFFER_TOO_SMALL).varint(4, log.size()).data(),
                            devsim::ProtoWriter().varint(1, CKR_OK).bytes(3, log).varint(4, log.size()).data()});
  Dialogs().Password(kPrompt, "Enter Password", Simulator().soPin());
  SendMenu(&Window(), ID_LOGS_MI);
  Settle();
  EXPECT_EQ(PageText(), "2024-03-05T14:07:09 " + std::string(2040 - 15, 'x'));
  std::vector<uint64_t> rooms;
  for (const devsim::Message& request : Simulator().requests(kSerial))
    if (request.function() == kReadLogEntries) rooms.push_back(request.u(11));
  EXPECT_EQ(rooms, (std::vector<uint64_t>{0, 2040}));
}

TEST_F(DeviceLog, NoDeviceListed) {
  Start({});
  Dialogs().Message("No devices detected", "Error", kErrorStyle);
  SendMenu(&Window(), ID_LOGS_MI);
  Settle();
}

}  // namespace
