// One request and one reply with the device of a slot.
#include <functional>
#include <memory>

#include "answer_fields.h"
#include "context.h"
#include "exceptions.h"
#include "exchange_locks.h"
#include "exchange_room.h"
#include "mechanism_parameter.h"
#include "owed_answers.h"
#include "vexor.pb.h"

namespace {

// Whether the bytes decode as an answer at all: a reply cut short does not.
// Fields that the caller would decode through callbacks are only skipped.
bool bDecodesAsAnswer(const unsigned char* bytes, unsigned long length) {
  pbResponse probe = pbResponse_init_zero;
  pb_istream_t input = pb_istream_from_buffer(bytes, length);
  return pb_decode(&input, pbResponse_fields, &probe);
}

// The answer among what the transport read. A reply with bytes still due is
// incomplete (or larger than the buffer): no answer. Where more came right
// behind the reply, the first whole answer is taken, and whatever follows it
// is dropped with the connection, which the next exchange opens afresh.
unsigned long takeAnswer(calder::ILogTarget& log, calder::CTransport& transport, unsigned char* buffer,
                         unsigned long capacity, unsigned long received) {
  while (received > 0 && !transport.HasPending() && transport.HasFurtherInput() &&
         !bDecodesAsAnswer(buffer, received)) {
    log.log(calder::LOG_WARN, "reply of %lu bytes begun again; the unfinished one was dropped", received);
    received = transport.Read(reinterpret_cast<char*>(buffer), capacity);
  }
  if (received == 0) return 0;
  if (transport.HasPending()) {
    log.log(calder::LOG_ERROR, std::string("reply incomplete or larger than the exchange buffer"));
    return 0;
  }
  if (transport.HasFurtherInput()) {
    log.log(calder::LOG_WARN, std::string("more input after the answer was dropped; the next request reconnects"));
    transport.Reset();
  }
  return received;
}

// What a call reads of an answer that was not taken: a failure, and none of
// its fields. The callbacks stay: their targets are the caller's.
void vTakeNoAnswer(pbResponse& response) {
  const pb_callback_t data = response.data;
  const pb_callback_t attributes = response.attributes;
  response = pbResponse_init_zero;
  response.data = data;
  response.attributes = attributes;
  response.rv = CKR_FUNCTION_FAILED;
}

}  // namespace

void CContext::vAnswerDoesNotFit(int slot) {
  TSlot* entry = slotEntry(slot);
  if (entry == nullptr) return;
  SlotUse use(*this, *entry);
  try {
    entry->transport->Reset();
  } catch (const std::exception& e) {
    log(calder::LOG_ERROR, std::string(e.what()));
  }
}

CContext::EExchange CContext::execFunction(int slot, _pbCommand& command, _pbResponse& response, bool reset,
                                           int timeoutMs) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kExchangeBufferSize]);

  pb_ostream_t output = pb_ostream_from_buffer(buffer.get(), kExchangeBufferSize);
  if (!pb_encode(&output, pbCommand_fields, &command)) {
    if (output.errmsg != nullptr) {
      log(calder::LOG_ERROR, std::string(output.errmsg));
      response.rv = std::string(output.errmsg) == "stream full" ? CKR_DATA_LEN_RANGE : CKR_FUNCTION_FAILED;
    } else {
      log(calder::LOG_ERROR, std::string("function encoding failed"));
      response.rv = CKR_FUNCTION_FAILED;
    }
    return EExchange::NotSent;
  }

  calder::TRequestFacts facts;
  facts.function = command.function;
  facts.bHasSession = command.has_session;
  facts.session = command.session;
  const unsigned long received =
      txRxData(slot, buffer.get(), kExchangeBufferSize, output.bytes_written, timeoutMs, &facts);
  if (received == 0) {
    log(calder::LOG_ERROR, std::string("no response from transport."));
    response.rv = CKR_FUNCTION_FAILED;
    return EExchange::Unanswered;
  }

  if (reset) response = pbResponse_init_zero;
  pb_istream_t input = pb_istream_from_buffer(buffer.get(), received);
  if (!pb_decode(&input, pbResponse_fields, &response)) {
    log(calder::LOG_ERROR, std::string(input.errmsg != nullptr ? input.errmsg : "function decoding failed"));
    vTakeNoAnswer(response);
    vAnswerDoesNotFit(slot);
    return EExchange::Unanswered;
  }
  // An answer with an output its call never gets is another request's: the
  // device's answer to this one is unknown.
  const uint32_t foreign = u32ForeignAnswerField(command.function, buffer.get(), received);
  if (foreign != 0) {
    log(calder::LOG_ERROR, "device answered function %u with field %u, which that call never gets", command.function,
        foreign);
    vTakeNoAnswer(response);
    vAnswerDoesNotFit(slot);
    return EExchange::Unanswered;
  }
  return EExchange::Answered;
}

namespace {

// How an exchange on a transport went: the length of its answer (0 for
// none), and whether nothing at all came by its time-out.
struct TExchanged {
  unsigned long received = 0;
  bool bSilent = false;
  bool bOwnLoginMade = false;  // a late answer showed an earlier C_Login of this opening's succeed
};

// Whether the answer can be the request's: it decodes, and carries no
// output that the request never gets. One that cannot leaves the request's
// own answer owed.
bool bAnswerFits(const calder::TRequestFacts& request, const unsigned char* answer, unsigned long length) {
  return bDecodesAsAnswer(answer, length) &&
         (request.function == 0 || u32ForeignAnswerField(request.function, answer, length) == 0);
}

// Whether anything is owed on the open transport; false with a log line
// when that cannot be known.
bool bReadOwed(calder::ILogTarget& log, calder::COwedRecord* owed, bool& bOwes) {
  bool bKnown = true;
  bOwes = owed != nullptr && calder::bOwesAnswers(*owed, bKnown);
  if (!bKnown) log.log(calder::LOG_ERROR, std::string("what the device still owes cannot be read; nothing is sent"));
  return bKnown;
}

// One request and its whole answer on a transport that this exchange holds,
// after whatever the device still owed. vOpened runs once the exchange has
// opened the transport, before anything is sent.
TExchanged exchangeOn(calder::ILogTarget& log, calder::CTransport& transport, unsigned char* buffer,
                      unsigned long capacity, unsigned long length, const calder::TRequestFacts& request, int timeoutMs,
                      calder::TDeadline deadline, const std::function<void()>& vOpened) {
  // Nothing of this program's may arrive between exchanges; what did (a
  // reply sent twice, the rest of an answer that looked whole, another
  // program's answers on a shared USB device) would be read as this
  // request's answer. Where answers are owed, getting past them drops it.
  const int level = transport.bSharedWithOtherPrograms() ? calder::LOG_INFO : calder::LOG_WARN;
  bool bOwes = false;
  if (transport.IsOpen()) {
    if (!bReadOwed(log, transport.owedRecord(), bOwes)) return {};
    if (!bOwes && transport.DiscardUnsolicited())
      log.log(level, std::string("unexpected bytes from the device before the request were dropped"));
  }
  if (!transport.IsOpen()) {
    transport.Open();
    if (transport.IsOpen()) vOpened();
    if (!bReadOwed(log, transport.owedRecord(), bOwes)) return {};
    if (!bOwes && transport.DiscardUnsolicited())
      log.log(level, std::string("unexpected bytes from the device after opening it were dropped"));
  }
  calder::COwedRecord* owed = transport.owedRecord();
  calder::TGotPast found;
  if (bOwes) {
    // A device that did not get past them in time is out of step: reset.
    if (!calder::bGetPastOwedAnswers(transport, *owed, timeoutMs, deadline, log, found)) return {};
    calder::vCloseOrphanSessions(log, transport, *owed, found.orphans, timeoutMs);
    bool bKnown;
    if (calder::bOwesAnswers(*owed, bKnown)) return {0, true, found.bOwnLoginMade};  // an orphan's close went unanswered
  }
  if (owed != nullptr && !calder::bOwe(*owed, request.function, timeoutMs, transport.openingId())) return {};
  if (transport.Write(reinterpret_cast<const char*>(buffer), length) != length) return {};
  unsigned long received = transport.Read(reinterpret_cast<char*>(buffer), capacity);
  if (received == 0) return {0, true, found.bOwnLoginMade};
  received = takeAnswer(log, transport, buffer, capacity, received);
  if (received > 0 && bAnswerFits(request, buffer, received)) {
    calder::vRecordInRoom(transport, request, buffer, received);
    if (owed != nullptr) calder::bSettle(*owed);
  } else if (received > 0) {
    // Another request's answer, or none at all: this one's is owed, and the
    // connection is reset before anyone else uses it (where every program
    // receives the answers, the device's record keeps the debt).
    transport.Reset();
  }
  return {received, false, found.bOwnLoginMade};
}

}  // namespace

unsigned long CContext::txRxData(int slot, unsigned char* buffer, unsigned long capacity, unsigned long length,
                                 int timeoutMs, const calder::TRequestFacts* request) {
  TSlot* entry = slotEntry(slot);
  if (entry == nullptr) {
    log(calder::LOG_ERROR, std::string("Port not found"));
    return 0;
  }
  const int timeout = timeoutMs > 0 ? timeoutMs : m_timeout;
  ExchangeLocks locks(*this);
  // Another thread's exchange on this device (one that takes no internal
  // mutex, or the end of the process) is waited for, within the time-out.
  std::unique_lock<CSlotLock> use(entry->inUse, std::chrono::milliseconds(timeout));
  if (!use.owns_lock()) {
    log(calder::LOG_ERROR, "slot %d: another thread's exchange with the device did not end in time", slot);
    return 0;
  }
  calder::CTransport& transport = *entry->transport;
  const int ownTimeout = transport.getTimeout();
  if (timeoutMs > 0) transport.setTimeouts(timeoutMs, 0);
  unsigned long received = 0;
  // Other programs' exchanges with the device are waited for within the
  // time-out as well; the exchange itself then has its whole time-out.
  if (!transport.bLockDevice(calder::deadlineIn(timeout))) {
    log(calder::LOG_ERROR, "slot %d: the device stayed in use by another program", slot);
  } else {
    // The whole exchange, opening the device or connection included, is
    // over by the time-out, however the device paces what it sends.
    const calder::TDeadline deadline = calder::deadlineIn(timeout);
    transport.setExchangeDeadline(deadline);
    const calder::TRequestFacts facts = request != nullptr ? *request : calder::tFactsOf(buffer, length);
    try {
      // The device is reached once it is open: C_GetSlotInfo, answering
      // from the slot's facts while this exchange runs (as long as the
      // device takes), must not still say what an earlier failed open found.
      const TExchanged done = exchangeOn(*this, transport, buffer, capacity, length, facts, timeout, deadline,
                                         [&] { vNoteSlotFacts(*entry, true); });
      received = done.received;
      if (done.bOwnLoginMade) vNoteOwnLogin(slot);
      // A failed exchange may leave a late reply behind; it must never be
      // taken for the answer to the next request. It is owed: a connection
      // that heard nothing stays in step where the transport keeps one, and
      // its next exchange gets past it; otherwise it is reset.
      if (received == 0 && !(done.bSilent && transport.bInStepAfterSilence(facts.function))) transport.Reset();
    } catch (const std::exception& e) {
      log(calder::LOG_ERROR, std::string(e.what()));
      transport.Reset();
      received = 0;
    }
    // A device that answered, or is still open, was reached. A failed
    // exchange says nothing of whether it can be (it may have timed out, or
    // been reset after a garbled answer); only an open that fails does.
    if (received > 0 || transport.IsOpen()) vNoteSlotFacts(*entry, true);
    transport.clearExchangeDeadline();
    transport.vUnlockDevice();
  }
  if (timeoutMs > 0) transport.setTimeouts(ownTimeout, 0);
  return received;
}

CK_RV CContext::setupSessionAndSlot(_pbCommand& command, unsigned long hSession, int& slot) {
  slot = slotFromSessionHandle(hSession);
  if (slot < 0) return CKR_SESSION_HANDLE_INVALID;
  command.has_session = true;
  command.session = static_cast<uint32_t>(hSession);
  return CKR_OK;
}

bool CContext::encodeMechanismValue(pb_ostream_s* stream, const pb_field_iter_s* field, void* const* arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  const CK_MECHANISM* mechanism = static_cast<const CK_MECHANISM*>(*arg);
  return pb_encode_tag_for_field(stream, field) && bEncodeMechanismParameter(stream, mechanism);
}

CK_RV CContext::setupMechanism(_pbCommand& command, CK_MECHANISM* pMechanism, DataStruct& extra) {
  command.has_mechanism = true;
  command.mechanism = pbMechanism_init_zero;
  pbMechanism& mechanism = command.mechanism;
  mechanism.mechanism = static_cast<uint32_t>(pMechanism->mechanism);
  log(calder::LOG_DEBUG, "Mechanism: 0x%08lx", pMechanism->mechanism);

  switch (pMechanism->mechanism) {
    case CKM_RSA_PKCS_OAEP: {
      if (pMechanism->ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS) || pMechanism->pParameter == nullptr)
        return CKR_ARGUMENTS_BAD;
      const auto* params = static_cast<const CK_RSA_PKCS_OAEP_PARAMS*>(pMechanism->pParameter);
      mechanism.has_oaepParams = true;
      mechanism.oaepParams.hashAlg = static_cast<uint32_t>(params->hashAlg);
      mechanism.oaepParams.mgf = static_cast<uint32_t>(params->mgf);
      mechanism.oaepParams.has_source = true;
      mechanism.oaepParams.source = static_cast<uint32_t>(params->source);
      if (params->pSourceData == nullptr && params->ulSourceDataLen == 0) return CKR_OK;
      if (params->pSourceData == nullptr || params->ulSourceDataLen == 0) return CKR_ARGUMENTS_BAD;
      mechanism.oaepParams.has_sourceDataLen = true;
      mechanism.oaepParams.sourceDataLen = static_cast<uint32_t>(params->ulSourceDataLen);
      vSetEncodeBytes(mechanism.oaepParams.sourceData, extra, params->pSourceData, params->ulSourceDataLen);
      return CKR_OK;
    }
    case CKM_ECDH1_DERIVE: {
      if (pMechanism->ulParameterLen != sizeof(CK_ECDH1_DERIVE_PARAMS) || pMechanism->pParameter == nullptr)
        return CKR_ARGUMENTS_BAD;
      const auto* params = static_cast<const CK_ECDH1_DERIVE_PARAMS*>(pMechanism->pParameter);
      mechanism.has_ecdh1Params = true;
      mechanism.ecdh1Params.kdf = static_cast<uint32_t>(params->kdf);
      if (params->pPublicData == nullptr) return CKR_OK;
      if (params->ulPublicDataLen == 0) return CKR_ARGUMENTS_BAD;
      vSetEncodeBytes(mechanism.ecdh1Params.publicData, extra, params->pPublicData, params->ulPublicDataLen);
      return CKR_OK;
    }
    default: {
      // Never a host address: pointer-holding parameters travel carried.
      const CK_RV rv = rvCheckMechanismParameter(pMechanism);
      if (rv != CKR_OK) return rv;
      mechanism.parameter.funcs.encode = encodeMechanismValue;
      mechanism.parameter.arg = pMechanism;
      mechanism.has_parameterLen = true;
      mechanism.parameterLen = u32MechanismParameterLength(pMechanism);
      return CKR_OK;
    }
  }
}
