// Raw access to one device, outside PKCS#11 and without the context: the
// manager relays frames of server-driven exchanges through these. Errors are
// printed to standard error and never leave as exceptions.
//
// A port shares its device with every other program, as the module's own
// exchanges do: a write takes the device's lock, first gets past whatever
// the device still owes (owed_answers.h), and holds the lock for its answer,
// which the next read takes. The lock is let go once a read has the whole
// answer, when the port's time-out has passed since the write (whether or
// not it was read), or when the port is closed.
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "exceptions.h"
#include "hid_transport.h"
#include "owed_answers.h"
#include "vexor_vendor.h"

namespace {

// Ports have no log target; what the owed answers say goes nowhere.
class CSilentLog : public calder::ILogTarget {
 public:
  void log(int, const std::string&) override {}
  void log(int, const char*, ...) override {}
};

class CRawPort {
 public:
  CRawPort(std::unique_ptr<calder::CHIDTransport> transport, int timeoutMs)
      : m_transport(std::move(transport)), m_timeout(timeoutMs), m_watch([this] { vWatch(); }) {}
  ~CRawPort() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_stop = true;
      vRelease();
      m_transport->Close();
    }
    m_changed.notify_all();
    m_watch.join();
  }
  CRawPort(const CRawPort&) = delete;
  CRawPort& operator=(const CRawPort&) = delete;

  void vWrite(const char* data, size_t length) {
    std::lock_guard<std::mutex> guard(m_mutex);
    vRelease();  // an answer nobody read stays owed
    const calder::TDeadline deadline = calder::deadlineIn(m_timeout);
    if (!m_transport->bLockDevice(deadline)) {
      m_transport->vUnlockDevice();
      throw IOException("the device stayed in use by another program", -1);
    }
    m_held = true;
    m_leaseEnd = deadline;
    m_changed.notify_all();
    m_transport->setExchangeDeadline(deadline);
    try {
      vGetPastOwed(deadline);
      m_transport->vCheckMessageLength(length);  // owed only once it can go out
      m_request = calder::tFactsOf(reinterpret_cast<const unsigned char*>(data), length);
      calder::COwedRecord* owed = m_transport->owedRecord();
      if (owed != nullptr && !calder::bOwe(*owed, m_request.function, m_timeout, m_transport->openingId()))
        throw IOException("what the device owes cannot be recorded", -1);
      m_transport->Write(data, length);
    } catch (...) {
      m_transport->clearExchangeDeadline();
      vRelease();
      throw;
    }
    m_transport->clearExchangeDeadline();
  }

  size_t Read(char* buffer, size_t length) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Without the lock the device's input may be another program's: only
    // what this port's answer left queued is given.
    if (!m_held) return m_transport->takeQueued(buffer, length);
    const unsigned long before = m_transport->repliesReceived();
    size_t n = 0;
    try {
      n = m_transport->Read(buffer, length);
    } catch (...) {
      vRelease();
      throw;
    }
    if (m_transport->repliesReceived() != before) {
      // The whole answer came: nothing is owed any more.
      if (!m_transport->HasPending())
        calder::vRecordInRoom(*m_transport, m_request, reinterpret_cast<const unsigned char*>(buffer), n);
      if (calder::COwedRecord* owed = m_transport->owedRecord()) calder::bSettle(*owed);
    }
    vRelease();
    return n;
  }

 private:
  void vGetPastOwed(calder::TDeadline deadline) {
    if (!m_transport->IsOpen()) m_transport->Open();
    calder::COwedRecord* owed = m_transport->owedRecord();
    if (owed == nullptr) return;
    bool bKnown = true;
    const bool bOwes = calder::bOwesAnswers(*owed, bKnown);
    if (!bKnown) throw IOException("what the device still owes cannot be read", -1);
    // What other programs' exchanges left in the device's input goes; what
    // this port's last answer left queued stays for the next read.
    if (!bOwes) {
      m_transport->bDropDeviceInput();
      return;
    }
    calder::TGotPast found;
    if (!calder::bGetPastOwedAnswers(*m_transport, *owed, m_timeout, deadline, m_silent, found))
      throw IOException("the device did not answer past what it owes", -1);
    calder::vCloseOrphanSessions(m_silent, *m_transport, *owed, found.orphans, m_timeout);
  }

  // The caller holds m_mutex.
  void vRelease() {
    if (!m_held) return;
    m_held = false;
    m_transport->vUnlockDevice();
  }

  // Lets go of a lock that no read came for within the time-out.
  void vWatch() {
    std::unique_lock<std::mutex> guard(m_mutex);
    while (!m_stop) {
      if (m_held && calder::bPassed(m_leaseEnd)) vRelease();
      if (m_held)
        m_changed.wait_until(guard, m_leaseEnd);
      else
        m_changed.wait(guard);
    }
  }

  std::unique_ptr<calder::CHIDTransport> m_transport;
  int m_timeout;
  CSilentLog m_silent;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_held = false;
  bool m_stop = false;
  calder::TDeadline m_leaseEnd{};
  calder::TRequestFacts m_request;
  std::thread m_watch;  // last: it starts once the rest is made
};

CRawPort* portOf(void* port) { return static_cast<CRawPort*>(port); }

}  // namespace

extern "C" {

DeviceSerialList pListDevices(unsigned short vid, unsigned short pid) {
  return calder::CHIDTransport::pListDeviceSerials(vid, pid);
}

void vFreeDeviceList(DeviceSerialList list) { calder::CHIDTransport::vFreeDeviceList(list); }

void* pOpenPort(unsigned short vid, unsigned short pid, int timeout, const char* product, const char* serial) {
  try {
    auto transport = std::make_unique<calder::CHIDTransport>();
    transport->setVidPid(vid, pid);
    if (product != nullptr) transport->setProductName(product);
    if (serial != nullptr) transport->setSerialNumber(serial);
    // Opening talks to the device (the channel probe): under its lock.
    const calder::TDeadline deadline = calder::deadlineIn(timeout > 0 ? timeout : 0);
    if (!transport->bLockDevice(deadline)) {
      transport->vUnlockDevice();
      throw IOException("the device stayed in use by another program", -1);
    }
    transport->setExchangeDeadline(deadline);
    try {
      transport->Open();
    } catch (...) {
      transport->clearExchangeDeadline();
      transport->vUnlockDevice();
      throw;
    }
    transport->clearExchangeDeadline();
    transport->vUnlockDevice();
    transport->setTimeouts(timeout, 0);
    return new CRawPort(std::move(transport), timeout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error opening port: %s\n", e.what());
    return nullptr;
  }
}

void vClosePort(void* port) {
  if (port == nullptr) return;
  delete portOf(port);
}

bool bWrite(void* port, const char* data, unsigned int length) {
  if (port == nullptr) return false;
  if (data == nullptr && length != 0) return false;
  try {
    portOf(port)->vWrite(data, length);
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
