#include "tcp_transport.h"

#include <unistd.h>

#include <cstring>

#include "context.h"
#include "exceptions.h"
#include "random_bytes.h"

namespace calder {

TCPTransport::TCPTransport(const std::string& address, int port, const std::string& caFile, ILogTarget* log)
    : m_port(port), m_address(address), m_caFile(caFile), m_client(address, port, caFile, log), m_log(log) {}

void TCPTransport::Open() {
  Close();
  m_owed.vClear();  // a new connection owes nothing
  if (!m_client.Connect(static_cast<unsigned int>(m_timeout))) throw IOException("connection failed", -1);
  m_openingId = u64NewOpeningId();
}

CDeviceRoom* TCPTransport::room() {
  if (!m_roomTried) {
    m_roomTried = true;
    std::string problem;
    // The daemon's sessions of ended programs go unclosed without it; the
    // connection itself is this program's own.
    // Who may reach the daemon is not known here: each user's programs keep
    // a room of their own, which only they (and root) may write.
    TRoomAccess own;
    own.bEveryone = false;
    own.mode = 0600;
    own.owner = ::geteuid();
    own.group = ::getegid();
    if (!m_room.bOpen(CDeviceRoom::daemonRoomName(m_address, m_port), own, m_log, problem) && m_log != nullptr)
      m_log->log(LOG_WARN, "no room for the daemon's sessions (%s)", problem.c_str());
  }
  return m_room.isOpen() ? &m_room : nullptr;
}

bool TCPTransport::IsOpen() const { return m_client.isOpen(); }

void TCPTransport::Close() { m_client.Close(); }

void TCPTransport::setTimeouts(int timeout, int second) {
  // Kept here as well, because the client ignores new time-outs while it is closed; the next Open
  // passes this value to Connect.
  m_timeout = timeout;
  m_client.setTimeouts(timeout, second);
}

int TCPTransport::getTimeout() { return m_timeout; }

size_t TCPTransport::Read(char* buffer, size_t length) {
  unsigned long count = length;
  if (!m_client.Read(reinterpret_cast<unsigned char*>(buffer), &count)) return 0;
  return count;
}

size_t TCPTransport::Write(const char* data, size_t length) {
  // Compared without adding the header: length + 5 may wrap around.
  if (length > kMaxPayload) throw IOException("Message too long for TCP framing", -1);
  unsigned char record[kMaxRecord];
  // Low byte first: a payload of 300 bytes (0x12C) gives the header 2C 01 00 00 00.
  record[0] = length & 0xFF;
  record[1] = (length >> 8) & 0xFF;
  record[2] = (length >> 16) & 0xFF;
  record[3] = (length >> 24) & 0xFF;
  record[4] = 0x00;
  if (length > 0) std::memcpy(record + kHeaderLength, data, length);
  if (!m_client.Write(record, kHeaderLength + length)) return 0;
  // Counts the payload alone, without the header.
  return length;
}

const char* TCPTransport::getTypeName() { return "TCP"; }

bool TCPTransport::HasPending() const { return m_client.bytesAvailable() > 0; }

bool TCPTransport::HasFurtherInput() const { return m_client.hasInputBehindRecord(); }

bool TCPTransport::DiscardUnsolicited() {
  if (!m_client.receiveWaitingInput()) return false;
  Close();
  return true;
}

}  // namespace calder

calder::CTransport* pTCPTransportCreator(unsigned long long id, void* context) {
  if (id != 0) return nullptr;
  CContext* owner = static_cast<CContext*>(context);
  if (owner == nullptr) return nullptr;
  // The caller owns the transport. The context also serves as its log through a plain pointer, so
  // it must outlive the transport.
  return new calder::TCPTransport(owner->networkAddress(), owner->networkPort(), owner->caBundlePath(), owner);
}
