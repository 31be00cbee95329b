// How a device answers one request: the reply message, and what the injected
// faults make of it. Transports carry a plan out in their own framing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto_message.h"

namespace devsim {

enum class FaultKind { NoAnswer, LateAnswer, Disconnect, Garbage, MissingRv, OverlongField, SplitReply, ShortRandom };

struct Fault {
  FaultKind kind;
  int count = 1;    // requests still to be hit
  int delayMs = 0;  // LateAnswer, SplitReply: the wait (0: the default of the kind)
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
};

// Applies a fault (if any) to the device's reply to `request`.
ReplyPlan planReply(std::vector<uint8_t> reply, const Message* request, const std::optional<Fault>& fault);

// The first and second part of a reply of n reports or frames when it is split
// or cut: at least one report goes first when there are two or more.
size_t firstPartSize(size_t n);

}  // namespace devsim
