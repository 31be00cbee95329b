#pragma once

// peer_program, running beside the test: another application on the same
// devices, with the module loaded as applications load it.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "line_child.h"
#include "tools.h"

namespace device_testing {

// What a peer's "work" or "keypairs" command reports.
struct WorkDone {
  long rounds = -1, wrongLabels = -1, badSignatures = -1, failed = -1;
  std::string first;
};

class Peer {
 public:
  Peer() : m_child({PEER_PROGRAM, testing_support::modulePath()}) { EXPECT_EQ(m_child.line(), "ready"); }
  // Run in that folder, with the module configuration found there.
  explicit Peer(const std::string& folder) : m_child({PEER_PROGRAM, testing_support::modulePath(), folder}) {
    EXPECT_EQ(m_child.line(), "ready");
  }

  // One command, its answer line.
  std::string ask(const std::string& command) { return m_child.ask(command); }
  // Several commands on one line, their answers in order.
  std::vector<std::string> askAll(const std::vector<std::string>& commands) {
    std::string line;
    for (const std::string& command : commands) line += (line.empty() ? "" : ";") + command;
    m_child.send(line);
    std::vector<std::string> answers;
    for (size_t i = 0; i < commands.size(); ++i) answers.push_back(m_child.line(kWorkBound));
    return answers;
  }
  // init, a session on the slot, the user's login (which another program
  // may hold already): false when one of them failed.
  bool bLogIn(const std::string& pin, CK_SLOT_ID slot = 0, const std::string& locking = "") {
    const std::string init = ask("init " + locking);
    const std::string session = ask("open " + std::to_string(slot));
    const std::string login = ask("login " + pin);
    EXPECT_EQ(init, "rv 0x0");
    EXPECT_EQ(session.rfind("session ", 0), 0u) << session;
    EXPECT_TRUE(login == "rv 0x0" || login == "rv 0x100") << login;
    return init == "rv 0x0" && session.rfind("session ", 0) == 0 && (login == "rv 0x0" || login == "rv 0x100");
  }
  // The device session handle of the peer's current session.
  static uint64_t deviceHandle(const std::string& sessionAnswer) {
    return std::stoull(sessionAnswer.substr(sessionAnswer.find(' ') + 1)) & 0xFFFFFFFF;
  }

  static WorkDone parseDone(const std::string& answer) {
    WorkDone done;
    char word[16] = {}, first[256] = {};
    if (std::sscanf(answer.c_str(), "%15s %ld %ld %ld %ld %255s", word, &done.rounds, &done.wrongLabels,
                    &done.badSignatures, &done.failed, first) != 6 ||
        std::string(word) != "done")
      done = WorkDone{};
    done.first = first;
    return done;
  }

  int exitStatus() { return m_child.wait(); }
  int signal() const { return m_child.lastSignal(); }
  testing_support::LineChild& child() { return m_child; }

  // Long runs of work under a loaded machine.
  static constexpr std::chrono::minutes kWorkBound{20};

 private:
  testing_support::LineChild m_child;
};

}  // namespace device_testing
