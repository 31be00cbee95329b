// A close that the device leaves unanswered: every other session of the
// program still gets its close, and the unanswered one is sent again once
// afterwards, so that no session of the program, and no login, is left on
// the device by C_Finalize or C_CloseAllSessions.
#include <gtest/gtest.h>

#include "framed_simulator.h"
#include "p11.h"
#include "test_framing.h"
#include "vexor.pb.h"

namespace {

using testing_support::Session;

constexpr int kSessions = 3;

// Three sessions of this program, logged in; the first close the device
// receives next gets no answer.
struct ThreeSessions {
  testing_support::FramedSimulator rig{testing_support::testFraming()};
  CK_SESSION_HANDLE handles[kSessions] = {};

  void open() {
    for (CK_SESSION_HANDLE& handle : handles)
      ASSERT_EQ(C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle), CKR_OK);
    ASSERT_EQ(C_Login(handles[0], CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(rig.sim().userPin().c_str())),
                      rig.sim().userPin().size()),
              CKR_OK);
    rig.sim().clearLogs(rig.name());
    rig.sim().injectFaultInto(rig.name(), FN_CLOSE_SESSION, devsim::Fault::NoAnswer, 1);
  }

  size_t closesSent() {
    size_t count = 0;
    for (const devsim::Message& request : rig.sim().requests(rig.name()))
      count += request.function() == FN_CLOSE_SESSION ? 1 : 0;
    return count;
  }
};

void expectTokenPublic() {
  Session next(0);
  EXPECT_EQ(testing_support::sessionState(next.handle()), CKS_RW_PUBLIC_SESSION);
}

TEST(UnansweredClose, AtFinalizeLeavesNoSessionNorLogin) {
  ThreeSessions rig;
  {
    testing_support::Initialized init;
    ASSERT_NO_FATAL_FAILURE(rig.open());
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);  // for the Initialized's own C_Finalize
  }
  EXPECT_EQ(rig.closesSent(), kSessions + 1u);  // the unanswered one again
  testing_support::Initialized init;
  expectTokenPublic();
}

TEST(UnansweredClose, AtCloseAllSessionsLeavesNoSessionNorLogin) {
  ThreeSessions rig;
  testing_support::Initialized init;
  ASSERT_NO_FATAL_FAILURE(rig.open());
  EXPECT_EQ(C_CloseAllSessions(0), CKR_OK);
  EXPECT_EQ(rig.closesSent(), kSessions + 1u);
  for (CK_SESSION_HANDLE handle : rig.handles) {
    CK_SESSION_INFO info;
    EXPECT_EQ(C_GetSessionInfo(handle, &info), CKR_SESSION_HANDLE_INVALID);
  }
  expectTokenPublic();
}

}  // namespace
