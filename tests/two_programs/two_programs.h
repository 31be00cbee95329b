// What the tests of programs beside each other on one device share: the
// other program's folder and time-out, this program's own AES block, the
// bytes of a peer's answer, and what a program that starts next finds.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "device_keys.h"
#include "devsim_client.h"
#include "framed_simulator.h"

namespace device_testing {

// A folder for another program, with the rig's module configuration and a
// time-out of its own.
std::string peerFolder(const testing_support::FramedSimulator& rig, int timeoutMs, const std::string& name = "peer");

// This program's AES key, a block and its encryption (ECB).
struct TBlock {
  CK_OBJECT_HANDLE key;
  Bytes plain, cipher;
};
TBlock makeBlock(CK_SESSION_HANDLE session, uint8_t fill);

std::string hexOf(const Bytes& bytes);
// The bytes of a peer's "bytes <rv> <hex>" answer; empty unless it succeeded.
Bytes bytesAnswered(const std::string& answer);

// Until the device has received `count` requests of the function.
void waitForRequests(devsim::Simulator& sim, const std::string& device, uint32_t function, size_t count);

// The state of a session that this program opens on slot 0 now, between
// its C_Initialize and C_Finalize.
CK_STATE stateOfANewSession();

// A private object on the token, made by this program, whose login then
// ends with its C_Finalize.
void makeKeptPrivateObject(const std::string& pin);
// What a program that starts now, without a PIN, finds: the token public,
// and no private object.
void expectTokenPublic();

}  // namespace device_testing
