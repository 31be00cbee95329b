// Raw access to one device, outside PKCS#11 and without the context: the
// manager relays frames of server-driven exchanges through these. Errors are
// printed to standard error and never leave as exceptions.
#include <cstdio>
#include <exception>
#include <memory>

#include "hid_transport.h"
#include "vexor_vendor.h"

namespace {

// The void* is the CHIDTransport that pOpenPort released to its caller. The cast checks nothing,
// so only such a pointer, not yet given to vClosePort, may be passed in.
calder::CHIDTransport* portOf(void* port) { return static_cast<calder::CHIDTransport*>(port); }

}  // namespace

extern "C" {

DeviceSerialList pListDevices(unsigned short vid, unsigned short pid) {
  return calder::CHIDTransport::pListDeviceSerials(vid, pid);
}

void vFreeDeviceList(DeviceSerialList list) { calder::CHIDTransport::vFreeDeviceList(list); }

void* pOpenPort(unsigned short vid, unsigned short pid, int timeout, const char* product, const char* serial) {
  try {
    // Owned by the unique_ptr until release(), so an exception from a setter or from Open destroys
    // the transport and the caller gets null.
    auto transport = std::make_unique<calder::CHIDTransport>();
    transport->setVidPid(vid, pid);
    if (product != nullptr) transport->setProductName(product);
    if (serial != nullptr) transport->setSerialNumber(serial);
    transport->Open();
    // Set only once the port is open, so the caller's timeout does not apply to Open itself.
    transport->setTimeouts(timeout, 0);
    return transport.release();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error opening port: %s\n", e.what());
    return nullptr;
  }
}

void vClosePort(void* port) {
  if (port == nullptr) return;
  portOf(port)->Close();
  delete portOf(port);
}

bool bWrite(void* port, const char* data, unsigned int length) {
  if (port == nullptr) return false;
  // Null data with length 0 goes through as an empty write.
  if (data == nullptr && length != 0) return false;
  try {
    portOf(port)->Write(data, length);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error writing to port%s\n", e.what());
    return false;
  }
}

// length works both ways: the room in buffer on entry, the bytes read on return. With 64 passed in
// and 10 bytes read it becomes 10; after an exception it is 0.
bool bRead(void* port, char* buffer, unsigned int* length) {
  if (port == nullptr || length == nullptr) return false;
  try {
    *length = static_cast<unsigned int>(portOf(port)->Read(buffer, *length));
    return true;
  } catch (const std::exception& e) {
    *length = 0;
    std::fprintf(stderr, "Error reading from port%s\n", e.what());
    return false;
  }
}

}  // extern "C"
