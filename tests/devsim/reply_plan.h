// How a device answers one request: the reply message, and what the injected
// faults make of it. Transports carry a plan out in their own framing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto_message.h"

namespace devsim {

enum class FaultKind {
  NoAnswer,
  LateAnswer,
  Disconnect,
  Garbage,
  MissingRv,
  OverlongField,
  SplitReply,
  ShortRandom,
  // A hostile device's ways with a reply:
  AnswerTwice,       // the whole reply, then the same again
  AnswerTwiceApart,  // the whole reply, then after delayMs the same again, in a write of its own
  RestartReply,      // its first part, then the whole reply from the start
  DripReply,         // one report or frame (TLS: a few bytes) every delayMs
  OtherChannel,      // no reply; frames of another channel (HID: stray reports) every delayMs instead
};

struct Fault {
  FaultKind kind;
  int count = 1;    // requests still to be hit
  int delayMs = 0;  // LateAnswer, SplitReply, AnswerTwiceApart: the wait; DripReply, OtherChannel: the pace
                    // (0: the kind's default)
  std::optional<uint32_t> function;  // only requests with this function code hit (none: any request)
};

// Names used by the control interface ("no-answer", "late-answer", ...).
std::optional<FaultKind> faultKindFromName(const std::string& name);
const char* faultKindName(FaultKind kind);

struct ReplyPlan {
  bool answer = true;                         // false: nothing is sent
  std::vector<uint8_t> message;               // the reply message
  bool raw = false;                           // send rawReports instead of the framed message
  std::vector<std::vector<uint8_t>> rawReports;
  int delayMs = 0;                            // before anything is sent
  int splitPauseMs = -1;                      // >= 0: send in two parts with this pause between
  bool dropMidway = false;                    // send the first part, then drop the connection
  bool twice = false;                         // the whole reply twice, back to back
  int twiceApartMs = -1;                      // >= 0: the whole reply, and again this long after it
  bool restart = false;                       // the first part, then the whole reply, back to back
  int dripMs = -1;                            // >= 0: one report, frame or TLS step every dripMs
  int otherChannelMs = -1;                    // >= 0: no reply, stray frames every otherChannelMs until the host leaves
};

// Bytes of one step of a dripped TLS record.
constexpr size_t kTlsDripStep = 16;

// Applies a fault (if any) to the device's reply to `request`.
ReplyPlan planReply(std::vector<uint8_t> reply, const Message* request, const std::optional<Fault>& fault);

// The first and second part of a reply of n reports or frames when it is split
// or cut: at least one report goes first when there are two or more.
size_t firstPartSize(size_t n);

}  // namespace devsim
