// Replies in U2FHID frames on the channel the probe set up, and the frame
// reader on its own.
#include <cstdint>

#include "exceptions.h"
#include "fake_hidapi.h"
#include "hid_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_hid::begin(data, size, true);
  calder::CHIDTransport transport;
  transport.setVidPid(0x0483, 0xA2AC);
  transport.setSerialNumber("000000000001");
  transport.setTimeouts(60000, 0);  // the fake device never makes the transport wait
  try {
    transport.Open();
    transport.Write("request", 7);
    char buffer[2048];
    for (size_t want : {2048, 10, 3000, 1})
      if (transport.Read(buffer, want) == 0 && !transport.HasPending()) break;
    unsigned char small[16];
    unsigned char command = 0;
    transport.ReadU2FHIDMsg(small, sizeof small, &command, 0);
  } catch (const IOException&) {
  }
  return 0;
}
