/*
 * Replaces hidapi with one fixed device whose reads are served from the fuzz input. begin() sets
 * that input for a run and does not copy it, so the bytes must stay alive while the device is
 * read. Writes are discarded, except that a channel probe can queue a reply, which the next read
 * returns ahead of the input.
 */
#include "fake_hidapi.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_position = 0;
bool g_probeAnswered = false;
std::vector<uint8_t> g_probeReply;

wchar_t g_serial[] = L"000000000001";
wchar_t g_manufacturer[] = L"Calderix";
wchar_t g_product[] = L"Vexor";
char g_path[] = "fuzz";
int g_handle;

}  // namespace

namespace fuzz_hid {

void begin(const uint8_t* data, size_t size, bool probeAnswered) {
  g_data = data;
  g_size = size;
  g_position = 0;
  g_probeAnswered = probeAnswered;
  // Drops a probe reply left unread, so that one run cannot affect the next.
  g_probeReply.clear();
}

}  // namespace fuzz_hid

extern "C" {

int hid_init(void) { return 0; }
int hid_exit(void) { return 0; }

// The entry is static and its next pointer stays null, so the list has one device and there is
// nothing to free.
hid_device_info* hid_enumerate(unsigned short, unsigned short) {
  static hid_device_info entry;
  std::memset(&entry, 0, sizeof entry);
  entry.path = g_path;
  entry.vendor_id = 0x0483;
  entry.product_id = 0xA2AC;
  entry.serial_number = g_serial;
  entry.manufacturer_string = g_manufacturer;
  entry.product_string = g_product;
  entry.usage_page = 0xFF00;
  return &entry;
}

void hid_free_enumeration(hid_device_info*) {}

hid_device* hid_open_path(const char*) { return reinterpret_cast<hid_device*>(&g_handle); }

void hid_close(hid_device*) {}

int hid_write(hid_device*, const unsigned char* data, size_t length) {
  // The channel probe: report id 0, broadcast channel, INIT, 8-byte nonce.
  if (g_probeAnswered && length == 65 && data[0] == 0 && data[5] == 0x86) {
    g_probeReply.assign(64, 0);
    std::memset(g_probeReply.data(), 0xFF, 4);
    g_probeReply[4] = 0x86;
    // 17 payload bytes: the 8-byte nonce, the 4-byte channel and 5 more left at zero. The nonce
    // sits at offset 8 in the write but 7 in the reply, which has no report id.
    g_probeReply[6] = 17;
    std::memcpy(&g_probeReply[7], data + 8, 8);
    const uint8_t channel[4] = {1, 2, 3, 4};
    std::memcpy(&g_probeReply[15], channel, 4);
  }
  return static_cast<int>(length);
}

int hid_read_timeout(hid_device*, unsigned char* buffer, size_t length, int) {
  if (!g_probeReply.empty()) {
    size_t n = std::min(length, g_probeReply.size());
    std::memcpy(buffer, g_probeReply.data(), n);
    g_probeReply.clear();
    return static_cast<int>(n);
  }
  if (g_position >= g_size) return 0;
  // The prefix byte chooses the outcome: 0xFF is a read error, anything else asks for prefix % 65
  // bytes, at most a 64-byte report. Prefix 70 asks for 5, but delivers 3 if only 3 are left; 0
  // and 65 give an empty read.
  const uint8_t prefix = g_data[g_position++];
  if (prefix == 0xFF) return -1;
  size_t n = std::min({static_cast<size_t>(prefix % 65), g_size - g_position, length});
  std::memcpy(buffer, g_data + g_position, n);
  g_position += n;
  return static_cast<int>(n);
}

int hid_read(hid_device* device, unsigned char* buffer, size_t length) {
  return hid_read_timeout(device, buffer, length, -1);
}

const wchar_t* hid_error(hid_device*) { return L"fuzz read error"; }

int hid_get_serial_number_string(hid_device*, wchar_t* string, size_t maxlen) {
  if (string == nullptr || maxlen == 0) return -1;
  std::wcsncpy(string, g_serial, maxlen);
  // wcsncpy adds no terminator when the serial fills the buffer: with maxlen 12, 11 digits remain.
  string[maxlen - 1] = L'\0';
  return 0;
}

}  // extern "C"
