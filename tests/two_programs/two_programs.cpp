/*
 * Helpers for tests that run programs beside each other: they prepare a peer's configuration
 * folder, encrypt a known block, decode a peer's answers and poll the simulator's request log. The
 * last three each initialize the module for their own scope, so the caller must not have it
 * initialized already.
 */
#include "two_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "devices.h"
#include "p11.h"
#include "private_objects.h"

namespace device_testing {

std::string peerFolder(const testing_support::FramedSimulator& rig, int timeoutMs, const std::string& name) {
  const std::string folder = rig.dir().file(name);
  ::mkdir(folder.c_str(), 0700);
  nlohmann::json config = nlohmann::json::parse(rig.dir().read("vexorconfig.json"));
  config["timeout"] = timeoutMs;
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // peer can read it.
  std::ofstream(folder + "/vexorconfig.json") << config.dump();
  return folder;
}

TBlock makeBlock(CK_SESSION_HANDLE session, uint8_t fill) {
  // With fill 0x10 the key is sixteen bytes 0x10 and the plain text sixteen bytes 0x11; fill 0xff
  // wraps the plain text to 0x00.
  TBlock block{createSecretKey(session, CKK_AES, Bytes(16, fill)), Bytes(16, static_cast<uint8_t>(fill + 1)), {}};
  CK_MECHANISM ecb = {CKM_AES_ECB, nullptr, 0};
  block.cipher.resize(16);
  CK_ULONG length = block.cipher.size();
  EXPECT_EQ(C_EncryptInit(session, &ecb, block.key), CKR_OK);
  EXPECT_EQ(C_Encrypt(session, block.plain.data(), block.plain.size(), block.cipher.data(), &length), CKR_OK);
  return block;
}

std::string hexOf(const Bytes& bytes) {
  std::string text;
  char pair[3];
  for (uint8_t byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

Bytes bytesAnswered(const std::string& answer) {
  const std::string prefix = "bytes 0x0 ";
  if (answer.rfind(prefix, 0) != 0) return {};
  Bytes bytes;
  // In "bytes 0x0 0aff" the digits start at index 10, giving 0x0a and 0xff; an odd last digit is
  // ignored.
  for (size_t i = prefix.size(); i + 1 < answer.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(answer.substr(i, 2), nullptr, 16)));
  return bytes;
}

void waitForRequests(devsim::Simulator& sim, const std::string& device, uint32_t function, size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (testing_support::requestsOf(sim, device, function).size() < count && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // A failed ASSERT leaves only this function, so the caller runs on after a time-out.
  ASSERT_GE(testing_support::requestsOf(sim, device, function).size(), count);
}

CK_STATE stateOfANewSession() {
  testing_support::Initialized init;
  // EXPECT, since ASSERT returns without a value and fits only void functions.
  EXPECT_EQ(init.rv(), CKR_OK);
  testing_support::Session session(0);
  return testing_support::sessionState(session.handle());
}

void makeKeptPrivateObject(const std::string& pin) {
  testing_support::Initialized init;
  ASSERT_EQ(init.rv(), CKR_OK);
  makePrivateObject(0, pin);
}

void expectTokenPublic() {
  testing_support::Initialized init;
  ASSERT_EQ(init.rv(), CKR_OK);
  // Declared after init, so it is destroyed first, while the module is still initialized.
  testing_support::Session session(0);
  EXPECT_EQ(testing_support::sessionState(session.handle()), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(privateObjects(session.handle()), 0u);
}

}  // namespace device_testing
