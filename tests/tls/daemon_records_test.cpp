// What the module sends the networked daemon: each request as one record of
// its length, a zero byte and the encoded request.
#include <gtest/gtest.h>

#include "framed_simulator.h"
#include "p11.h"

namespace {

TEST(DaemonRecords, EachRequestIsLengthZeroByteAndMessage) {
  testing_support::FramedSimulator daemon(testing_support::Framing::Tls);
  {
    testing_support::Initialized init;
    testing_support::Session session(0);
    ASSERT_EQ(session.login(CKU_USER, daemon.sim().userPin()), CKR_OK);
  }
  const std::vector<devsim::Message> requests = daemon.sim().requests(daemon.name());
  const std::vector<std::vector<uint8_t>> records = daemon.sim().rawReports(daemon.name());
  ASSERT_GE(requests.size(), 4u);  // date, open, login, close
  ASSERT_EQ(records.size(), requests.size());
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& message = requests[i].raw;
    std::vector<uint8_t> expected = {static_cast<uint8_t>(message.size()), static_cast<uint8_t>(message.size() >> 8),
                                     0x00, 0x00, 0x00};
    expected.insert(expected.end(), message.begin(), message.end());
    EXPECT_EQ(records[i], expected);
  }
}

}  // namespace
