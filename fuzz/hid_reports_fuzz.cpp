// Replies in the HID report framing, reassembled by the transport.
#include <cstdint>

#include "exceptions.h"
#include "fake_hidapi.h"
#include "hid_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_hid::begin(data, size, false);
  calder::CHIDTransport transport;
  transport.setVidPid(0x0483, 0xA2AC);
  transport.setSerialNumber("000000000001");
  transport.setTimeouts(60000, 0);  // the fake device never makes the transport wait
  try {
    transport.Open();
    transport.Write("request", 7);
    char buffer[2048];
    // Reads of varying sizes until the input runs dry.
    for (size_t want : {2048, 10, 100, 1, 2048, 2048})
      if (transport.Read(buffer, want) == 0 && !transport.HasPending()) break;
  } catch (const IOException&) {
  }
  return 0;
}
