#pragma once

#include <string>

#include "device_room.h"
#include "log_target.h"
#include "tls_client.h"
#include "transport.h"

namespace calder {

// The networked device daemon over TLS. A request leaves as one record: its
// length (32-bit little-endian), one zero byte, the payload. The reply is
// whatever one TLS read returns.
class TCPTransport : public CTransport {
 public:
  TCPTransport(const std::string& address, int port, const std::string& caFile, ILogTarget* log);

  void Open() override;
  bool IsOpen() const override;
  void Close() override;
  void setTimeouts(int timeout, int second) override;
  int getTimeout() override;
  size_t Read(char* buffer, size_t length) override;
  using CTransport::Write;
  size_t Write(const char* data, size_t length) override;
  const char* getTypeName() override;

  // The rest of the reply's record, which the read had no room for.
  bool HasPending() const override;
  // Bytes behind the reply's record: a second record, whole or in part.
  bool HasFurtherInput() const override;
  // Bytes that came while no request was outstanding (the tail of a reply
  // cut in two, a reply sent twice) put the stream out of step: the
  // connection is closed, so that the exchange starts on a fresh one.
  bool DiscardUnsolicited() override;
  // Answers owed on this connection: a connection that got nothing by its
  // time-out stays open, and its next exchange gets past them first.
  COwedRecord* owedRecord() override { return &m_owed; }
  CDeviceRoom* room() override;
  bool bInStepAfterSilence(uint32_t) const override { return m_client.isOpen(); }
  uint64_t openingId() const override { return m_client.isOpen() ? m_openingId : 0; }
  void vLetGo() override {
    m_client.vLetGo();
    m_room.vClose();
  }
  void setExchangeDeadline(TDeadline deadline) override { m_client.setExchangeDeadline(deadline); }
  void clearExchangeDeadline() override { m_client.clearExchangeDeadline(); }

  static constexpr size_t kMaxRecord = 4096;
  static constexpr size_t kHeaderLength = 5;
  static constexpr size_t kMaxPayload = kMaxRecord - kHeaderLength;

 private:
  int m_timeout = 10000;
  int m_port;
  std::string m_address;
  std::string m_caFile;
  CTLSClient m_client;
  ILogTarget* m_log;
  CPrivateOwedRecord m_owed;
  uint64_t m_openingId = 0;
  CDeviceRoom m_room;
  bool m_roomTried = false;
};

}  // namespace calder
