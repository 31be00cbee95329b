// What programs leave on a device when they end without closing their
// sessions (killed, crashed, stopped by a signal): the device's room keeps
// which process holds which session (the exchange writes it as sessions
// open and close), and the next program that initialises or finalises the
// module closes the sessions of processes that are gone, so that the login
// they hold ends with them. Answers still owed on a connection of this
// program's own are got past before it is closed.
#include <string>

#include "context.h"
#include "device_room.h"
#include "exchange_locks.h"
#include "owed_answers.h"
#include "request.h"

namespace {

// One request in a session of the device's, answered or not.
CContext::EExchange eSendInSession(CContext& context, int slot, uint32_t function, uint32_t session,
                                   CK_RV* rv = nullptr) {
  Request request(function);
  request.command.has_session = true;
  request.command.session = session;
  const CContext::EExchange exchange = context.execFunction(slot, request.command, request.response, true);
  if (rv != nullptr) *rv = request.response.rv;
  return exchange;
}

}  // namespace

void CContext::vCloseSessionsOfEndedPrograms(int slot) {
  TSlot* entry = slotEntry(slot);
  if (entry == nullptr) return;
  std::vector<calder::TSessionHeld> ended;
  bool bLoginLeft = false;
  std::string roomName;
  calder::TRoomAccess access;
  {
    SlotUse use(*this, *entry);
    calder::CDeviceRoom* room = entry->transport->room();
    if (room == nullptr) return;
    ended = room->takeSessionsOfEndedProcesses();
    bLoginLeft = room->bLoginMakerGone();
    roomName = room->name();
    access = room->access();
  }

  // A login whose maker is gone is nobody's: the sessions of other programs
  // that found it made would keep it. It is ended in a session of the ended
  // ones, or in one of this program's own, opened for that.
  if (bLoginLeft) {
    CK_RV rv = CKR_SESSION_HANDLE_INVALID;
    if (!ended.empty()) eSendInSession(*this, slot, FN_LOGOUT, ended.front().handle, &rv);
    if (rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED) {
      Request open(FN_OPEN_SESSION);
      open.command.has_flags = true;
      open.command.flags = CKF_SERIAL_SESSION;
      if (execFunction(slot, open.command, open.response, true) == EExchange::Answered && open.response.rv == CKR_OK &&
          open.response.has_handle) {
        eSendInSession(*this, slot, FN_LOGOUT, open.response.handle, &rv);
        eSendInSession(*this, slot, FN_CLOSE_SESSION, open.response.handle);
      }
    }
    log(calder::LOG_INFO, "slot %d: the login of a program that has ended was ended (0x%lx)", slot, rv);
  }
  if (ended.empty()) return;

  // Each close is over by the exchange's time-out: a device that answers
  // two of them with silence is left the rest, whose records go back, as do
  // those of closes that got no answer.
  std::vector<calder::TSessionHeld> back;
  int silent = 0;
  size_t closed = 0;
  for (const calder::TSessionHeld& held : ended) {
    if (silent >= 2 || eSendInSession(*this, slot, FN_CLOSE_SESSION, held.handle) != EExchange::Answered) {
      ++silent;
      back.push_back(held);
    } else {
      silent = 0;
      ++closed;
    }
  }
  log(calder::LOG_INFO, "slot %d: %zu of %zu sessions that ended programs left on the device were closed", slot,
      closed, ended.size());
  if (back.empty()) return;
  // A failed exchange may have reset the transport and closed its room.
  calder::CDeviceRoom room;
  std::string problem;
  if (room.bOpen(roomName, access, this, problem))
    room.vPutBack(back);
  else
    log(calder::LOG_ERROR, "slot %d: %zu sessions of ended programs are no longer recorded: %s", slot, back.size(),
        problem.c_str());
}

void CContext::vGetPastOwedAnswersBeforeClosing(int slot) {
  TSlot* entry = slotEntry(slot);
  if (entry == nullptr) return;
  bool bOwes = false;
  {
    SlotUse use(*this, *entry);
    calder::CTransport& transport = *entry->transport;
    calder::COwedRecord* owed = transport.IsOpen() ? transport.owedRecord() : nullptr;
    bool bKnown = true;
    bOwes = owed != nullptr && calder::bOwesAnswers(*owed, bKnown);
  }
  if (!bOwes) return;
  // Any exchange gets past them first; the token information changes nothing.
  Request request(FN_GET_TOKEN_INFO);
  execFunction(slot, request.command, request.response, true);
}
