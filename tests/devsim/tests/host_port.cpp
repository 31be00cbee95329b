#include "host_port.h"

#include <algorithm>
#include <cwchar>
#include <stdexcept>

namespace devsim::test {
namespace {

// Widens byte by byte, which is right for serials in plain ASCII.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

HostPort::HostPort(const std::string& serial) {
  hid_device_info* all = hid_enumerate(0, 0);
  for (hid_device_info* d = all; d; d = d->next)
    if (d->serial_number && wide(serial) == d->serial_number) {
      // The path belongs to the enumeration list, so the device is opened before the list is
      // freed.
      dev_ = hid_open_path(d->path);
      break;
    }
  hid_free_enumeration(all);
  // Covers both an absent serial and a failed open. As the constructor throws, the destructor does
  // not run and no null handle gets closed.
  if (!dev_) throw std::runtime_error("cannot open device " + serial);
}

HostPort::~HostPort() { hid_close(dev_); }

// Returns what hidapi returns: the report's length, 0 when the time ran out, -1 on an error or a
// dropped connection. The report is trimmed to the bytes received and is empty in the last two
// cases.
int HostPort::readReport(std::vector<uint8_t>& report, int timeoutMs) {
  report.assign(64, 0);
  int n = hid_read_timeout(dev_, report.data(), report.size(), timeoutMs);
  report.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return n;
}

// Collects the result of each write without judging it, so that tests can check the number of
// packets and their sizes.
std::vector<int> HostPort::writeHid(const std::vector<uint8_t>& message, Continuation layout) {
  std::vector<int> results;
  size_t sent = 0;
  bool first = true;
  // The flag lets an empty message through once, as a single first packet with length 0.
  while (first || sent < message.size()) {
    std::vector<uint8_t> p(63, 0);
    p[0] = 0x01;
    size_t n;
    if (first) {
      p[1] = 0x03;
      // Length in three bytes, lowest first: 2048 is written as 00 08 00.
      p[2] = static_cast<uint8_t>(message.size());
      p[3] = static_cast<uint8_t>(message.size() >> 8);
      p[4] = static_cast<uint8_t>(message.size() >> 16);
      n = std::min<size_t>(message.size(), 58);
      std::copy_n(message.begin(), n, p.begin() + 5);
    } else if (layout == Continuation::Counted) {
      p[1] = 0x02;
      n = std::min<size_t>(message.size() - sent, 60);
      // The counted layout spends a byte on the number of data bytes and so carries 60. The plain
      // one carries 61 and leaves the device to find the end from the total length.
      p[2] = static_cast<uint8_t>(n);
      std::copy_n(message.begin() + static_cast<long>(sent), n, p.begin() + 3);
    } else {
      p[1] = 0x01;
      n = std::min<size_t>(message.size() - sent, 61);
      std::copy_n(message.begin() + static_cast<long>(sent), n, p.begin() + 2);
    }
    results.push_back(hid_write(dev_, p.data(), p.size()));
    sent += n;
    first = false;
  }
  return results;
}

// The timeout applies to each report, so a long reply may take several times as long. If one
// report fails to come, those already read are dropped and the result is nullopt.
std::optional<std::vector<std::vector<uint8_t>>> HostPort::readHidReports(int timeoutMs) {
  std::vector<std::vector<uint8_t>> reports;
  size_t total = 0, received = 0;
  do {
    std::vector<uint8_t> r;
    if (readReport(r, timeoutMs) <= 0) return std::nullopt;
    if (reports.empty()) {
      // Only the first report carries the total. With 130 bytes, received goes 59, 121, 130 and
      // the loop ends after three reports; a total of 0 ends it after one.
      total = r[2] | r[3] << 8 | static_cast<size_t>(r[4]) << 16;
      received = std::min<size_t>(total, 59);
    } else {
      received += std::min<size_t>(total - received, 62);
    }
    reports.push_back(r);
  } while (received < total);
  return reports;
}

std::optional<std::vector<uint8_t>> HostPort::readHid(int timeoutMs) {
  auto reports = readHidReports(timeoutMs);
  if (!reports) return std::nullopt;
  const auto& first = (*reports)[0];
  size_t total = first[2] | first[3] << 8 | static_cast<size_t>(first[4]) << 16;
  // The minimum keeps the padding of a short reply out of the message; the loop below does the
  // same for the last report.
  std::vector<uint8_t> message(first.begin() + 5, first.begin() + 5 + static_cast<long>(std::min<size_t>(total, 59)));
  for (size_t i = 1; i < reports->size(); ++i) {
    size_t n = std::min<size_t>(total - message.size(), 62);
    message.insert(message.end(), (*reports)[i].begin() + 2, (*reports)[i].begin() + 2 + static_cast<long>(n));
  }
  return message;
}

// For report framing only. Throws when no complete reply comes, and passes on the error when the
// reply does not parse.
Message HostPort::exchange(const std::vector<uint8_t>& req) {
  writeHid(req);
  auto reply = readHid();
  if (!reply) throw std::runtime_error("no reply");
  return Message::parse(*reply);
}

std::optional<uint32_t> HostPort::probe(const std::vector<uint8_t>& nonce, int timeoutMs, std::vector<uint8_t>* answer) {
  writeU2f(0xFFFFFFFF, 0x86, nonce);
  std::vector<uint8_t> f;
  // Every opening gets every probe's answer: another nonce's is passed over.
  auto othersAnswer = [&] {
    return f[4] == 0x86 && f[6] == 17 && !std::equal(nonce.begin(), nonce.end(), f.begin() + 7) &&
           std::all_of(f.begin(), f.begin() + 4, [](uint8_t b) { return b == 0xFF; });
  };
  do {
    if (readReport(f, timeoutMs) != 64) return std::nullopt;
  } while (othersAnswer());
  if (answer) *answer = f;
  if (f[4] != 0x86 || f[6] != 17 || !std::equal(nonce.begin(), nonce.end(), f.begin() + 7)) return std::nullopt;
  return static_cast<uint32_t>(f[15]) << 24 | f[16] << 16 | f[17] << 8 | f[18];
}

void HostPort::writeU2f(uint32_t channel, uint8_t command, const std::vector<uint8_t>& message) {
  size_t sent = 0;
  // -1 marks the first frame, which carries the command and length. The increment at the end of
  // the loop makes the first continuation number 0.
  int seq = -1;
  while (seq < 0 || sent < message.size()) {
    // One byte for report id 0 and 64 for the frame. Unused bytes go out as 0xEE, and just the
    // length in the first frame tells them from data.
    std::vector<uint8_t> p(65, 0xEE);
    p[0] = 0x00;
    p[1] = static_cast<uint8_t>(channel >> 24);
    p[2] = static_cast<uint8_t>(channel >> 16);
    p[3] = static_cast<uint8_t>(channel >> 8);
    p[4] = static_cast<uint8_t>(channel);
    size_t n;
    if (seq < 0) {
      p[5] = command;
      // Highest byte first and two bytes long, unlike the length in writeHid.
      p[6] = static_cast<uint8_t>(message.size() >> 8);
      p[7] = static_cast<uint8_t>(message.size());
      n = std::min<size_t>(message.size(), 57);
      std::copy_n(message.begin(), n, p.begin() + 8);
    } else {
      p[5] = static_cast<uint8_t>(seq);
      n = std::min<size_t>(message.size() - sent, 59);
      std::copy_n(message.begin() + static_cast<long>(sent), n, p.begin() + 6);
    }
    // hidapi counts the report id as written, hence 65 rather than 64.
    if (hid_write(dev_, p.data(), p.size()) != 65) throw std::runtime_error("U2FHID frame not written");
    sent += n;
    ++seq;
  }
}

std::optional<std::vector<std::vector<uint8_t>>> HostPort::readU2fFrames(uint32_t channel, int timeoutMs) {
  std::vector<std::vector<uint8_t>> frames;
  size_t total = 0, received = 0;
  do {
    std::vector<uint8_t> f;
    if (readReport(f, timeoutMs) != 64) return std::nullopt;
    uint32_t cid = static_cast<uint32_t>(f[0]) << 24 | f[1] << 16 | f[2] << 8 | f[3];
    if (cid != channel) continue;
    if (frames.empty()) {
      total = static_cast<size_t>(f[5]) << 8 | f[6];
      received = std::min<size_t>(total, 57);
    } else {
      received += std::min<size_t>(total - received, 59);
    }
    frames.push_back(f);
  } while (frames.empty() || received < total);
  return frames;
}

// Expects the frames in the order received, with the one that carries the length in front. Headers
// of 7 and 5 bytes are skipped, and the total cuts off the filler in the last frame.
std::vector<uint8_t> u2fPayload(const std::vector<std::vector<uint8_t>>& frames) {
  size_t total = static_cast<size_t>(frames[0][5]) << 8 | frames[0][6];
  std::vector<uint8_t> out(frames[0].begin() + 7, frames[0].begin() + 7 + static_cast<long>(std::min<size_t>(total, 57)));
  for (size_t i = 1; i < frames.size(); ++i) {
    size_t n = std::min<size_t>(total - out.size(), 59);
    out.insert(out.end(), frames[i].begin() + 5, frames[i].begin() + 5 + static_cast<long>(n));
  }
  return out;
}

FramedHost::FramedHost(const std::string& serial, bool u2f) : port(serial) {
  if (u2f) channel = port.probe({9, 8, 7, 6, 5, 4, 3, 2});
}

void FramedHost::send(const std::vector<uint8_t>& request) {
  if (channel) port.writeU2f(*channel, 0xC0, request);
  else port.writeHid(request);
}

std::optional<std::vector<uint8_t>> FramedHost::receive(int timeoutMs) {
  if (!channel) return port.readHid(timeoutMs);
  auto frames = port.readU2fFrames(*channel, timeoutMs);
  if (!frames) return std::nullopt;
  return u2fPayload(*frames);
}

// Field 1 is the function code. Requests with arguments are built by the tests themselves, in the
// same way.
std::vector<uint8_t> request(uint32_t function) { return ProtoWriter().varint(1, function).data(); }

std::vector<uint8_t> tokenInfoRequest() { return request(34); }

}  // namespace devsim::test
