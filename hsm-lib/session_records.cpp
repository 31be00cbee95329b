// What programs leave on a device when they end without closing their
// sessions (killed, crashed, stopped by a signal): the device's room keeps
// which process holds which session (the exchange writes it as sessions
// open and close), and the next program that initialises or finalises the
// module closes the sessions of processes that are gone, so that the login
// they hold ends with them. Answers still owed on a connection of this
// program's own are got past before it is closed.
#include "context.h"
#include "device_room.h"
#include "exchange_locks.h"
#include "owed_answers.h"
#include "request.h"

void CContext::vCloseSessionsOfEndedPrograms(int slot) {
  TSlot* entry = slotEntry(slot);
  if (entry == nullptr) return;
  calder::CDeviceRoom* room = nullptr;
  std::vector<calder::TSessionHeld> ended;
  {
    SlotUse use(*this, *entry);
    room = entry->transport->room();
    if (room == nullptr) return;
    ended = room->takeSessionsOfEndedProcesses();
  }
  if (ended.empty()) return;
  std::vector<calder::TSessionHeld> unanswered;
  for (const calder::TSessionHeld& held : ended) {
    Request request(FN_CLOSE_SESSION);
    request.command.has_session = true;
    request.command.session = held.handle;
    if (execFunction(slot, request.command, request.response, true) != EExchange::Answered)
      unanswered.push_back(held);
  }
  log(calder::LOG_INFO, "slot %d: %zu of %zu sessions that ended programs left on the device were closed", slot,
      ended.size() - unanswered.size(), ended.size());
  if (unanswered.empty()) return;
  SlotUse use(*this, *entry);
  if (calder::CDeviceRoom* again = entry->transport->room()) again->vPutBack(unanswered);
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
