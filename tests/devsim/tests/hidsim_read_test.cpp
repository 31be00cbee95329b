// hid_read and hid_read_timeout details of the stand-in that callers rely on.
#include <gtest/gtest.h>

#include "host_port.h"

namespace devsim {
namespace {

using test::HostPort;

class HidsimRead : public ::testing::Test {
 protected:
  static SimulatorOptions options() {
    DeviceSpec d;
    d.serial = "0000000000DD";
    return {{d}};
  }
  Simulator sim{options()};
  // Needs the running simulator to find the device, so it comes after sim.
  HostPort port{"0000000000DD"};
};

TEST_F(HidsimRead, AShortBufferGetsTheStartOfTheReportAndTheRestIsDropped) {
  port.writeHid(test::tokenInfoRequest());
  unsigned char head[5];
  // The report has 64 bytes and the buffer takes 5. The other 59 are gone, as the type byte of the
  // next read shows.
  ASSERT_EQ(hid_read_timeout(port.handle(), head, sizeof head, test::kAnswerTimeoutMs), 5);
  EXPECT_EQ(head[0], 0x02);
  EXPECT_EQ(head[1], 0x00);
  unsigned char next[64];
  ASSERT_EQ(hid_read_timeout(port.handle(), next, sizeof next, test::kAnswerTimeoutMs), 64);
  EXPECT_EQ(next[1], 0x01) << "the next report, not the rest of the first";
}

TEST_F(HidsimRead, NonBlockingReadsReturnAtOnce) {
  unsigned char buffer[64];
  ASSERT_EQ(hid_set_nonblocking(port.handle(), 1), 0);
  // No request has been sent yet, so the 0 means that nothing is waiting, not that the read
  // failed.
  EXPECT_EQ(hid_read(port.handle(), buffer, sizeof buffer), 0);
  port.writeHid(test::tokenInfoRequest());
  // Switched back before reading: a non-blocking read could return 0 before the reply has arrived.
  ASSERT_EQ(hid_set_nonblocking(port.handle(), 0), 0);
  EXPECT_EQ(hid_read(port.handle(), buffer, sizeof buffer), 64) << "blocking again: waits for the reply";
}

TEST_F(HidsimRead, FeatureReportsAreRefused) {
  unsigned char buffer[8] = {0};
  EXPECT_EQ(hid_send_feature_report(port.handle(), buffer, sizeof buffer), -1);
  EXPECT_EQ(hid_get_feature_report(port.handle(), buffer, sizeof buffer), -1);
  EXPECT_STRNE(hid_error(port.handle()), L"Success");
}

}  // namespace
}  // namespace devsim
