#pragma once

// The answers that a device still owes: requests that went out and whose
// whole answer nobody read (the caller gave up at its time-out, or was
// killed while it waited). A device answers every request it took, in
// order, and on USB in HID report framing to every program that has it
// open, naming no request; on a connection or U2FHID channel of one
// program's own, to that program only. Whoever makes the next exchange
// first gets past what is owed (owed_answers.h).
#include <cstdint>
#include <vector>

namespace calder {

struct TOwedAnswer {
  uint32_t function = 0;  // the request's function code; 0 when unknown
  bool bProbe = false;    // a request of the module's own, made to get past others
  int64_t sentNs = 0;     // steady clock (CLOCK_MONOTONIC, the same for every program)
  int64_t expiryNs = 0;   // after this, an answer is no longer looked for
  // The opening (a transport's connection to the device, CTransport::
  // openingId) that sent it: only that opening knows which of the input it
  // holds came after the request, and not from other programs' earlier
  // exchanges.
  uint64_t owner = 0;
};

// Where a device's owed answers are kept. Read and written only by the
// holder of the device's lock (or, for a private record, of the transport).
class COwedRecord {
 public:
  virtual ~COwedRecord() = default;
  // False when the record cannot be read or written (logged by the record).
  virtual bool bLoad(std::vector<TOwedAnswer>& entries) = 0;
  virtual bool bStore(const std::vector<TOwedAnswer>& entries) = 0;
};

// The record of a connection or channel that only this program reads.
class CPrivateOwedRecord : public COwedRecord {
 public:
  bool bLoad(std::vector<TOwedAnswer>& entries) override {
    entries = m_entries;
    return true;
  }
  bool bStore(const std::vector<TOwedAnswer>& entries) override {
    m_entries = entries;
    return true;
  }
  void vClear() { m_entries.clear(); }

 private:
  std::vector<TOwedAnswer> m_entries;
};

}  // namespace calder
