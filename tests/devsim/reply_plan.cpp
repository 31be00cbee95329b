/*
 * Turns a finished reply and an optional fault into a ReplyPlan. Faults of timing or delivery
 * leave the message bytes alone and only set a field of the plan for the transport to act on.
 * Faults of content go through corrupt(), which parses the reply into fields, changes some and
 * encodes them again.
 */
#include "reply_plan.h"

#include <random>

#include "function_codes.h"

namespace devsim {
namespace {

// Used when a fault carries a delayMs of zero or less.
constexpr int kDefaultLateMs = 1000;
constexpr int kDefaultSplitPauseMs = 200;
constexpr int kDefaultPaceMs = 200;
constexpr int kDefaultCopyGapMs = 5;

// Read in both directions, by name and by kind. A new FaultKind needs a row here, or its name is
// "?" and no name leads to it.
const struct {
  FaultKind kind;
  const char* name;
} kNames[] = {
    {FaultKind::NoAnswer, "no-answer"},
    {FaultKind::LateAnswer, "late-answer"},
    {FaultKind::Disconnect, "disconnect"},
    {FaultKind::Garbage, "garbage"},
    {FaultKind::MissingRv, "missing-rv"},
    {FaultKind::OverlongField, "overlong-field"},
    {FaultKind::SplitReply, "split-reply"},
    {FaultKind::ShortRandom, "short-random"},
    {FaultKind::AnswerTwice, "answer-twice"},
    {FaultKind::RestartReply, "restart-reply"},
    {FaultKind::DripReply, "drip-reply"},
    {FaultKind::OtherChannel, "other-channel"},
    {FaultKind::AnswerTwiceApart, "answer-twice-apart"},
};

// The generator is one per thread, so concurrent callers need no lock, and it is seeded anew in
// each, so the bytes differ from run to run.
std::vector<uint8_t> randomBytes(size_t n) {
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Returns the first match, or null. The pointer goes into the vector, so adding a field afterwards
// may leave it dangling; callers add one only when nothing was found.
Field* findField(std::vector<Field>& fields, uint32_t tag) {
  for (Field& f : fields)
    if (f.tag == tag) return &f;
  return nullptr;
}

// A complete token information record whose label is one byte too long.
std::vector<uint8_t> overlongTokenInfo(const Field* original) {
  std::vector<Field> fields;
  if (original) {
    try {
      fields = Message::parse(original->bytes).fields;
    } catch (const std::exception&) {
    }
  }
  if (fields.empty()) {
    ProtoWriter t;
    for (uint32_t tag = 1; tag <= 20; ++tag) {
      if (tag <= 4 || tag == 20) t.bytes(tag, std::string(tag == 1 || tag == 2 ? 32 : 16, ' '));
      else t.varint(tag, 0);
    }
    fields = Message::parse(t.data()).fields;
  }
  for (Field& f : fields)
    if (f.tag == 1) f.bytes.assign(33, 'L');
  return encodeFields(fields);
}

// Breaks the reply the way the fault says; the framing is left to the transport.
std::vector<uint8_t> corrupt(FaultKind kind, const std::vector<uint8_t>& reply, const Message* request) {
  std::vector<Field> fields = Message::parse(reply).fields;
  switch (kind) {
    case FaultKind::Garbage: {
      // Wire type 7 does not exist, so no decoder can take this for a message.
      std::vector<uint8_t> out{0x0F};
      auto tail = randomBytes(23);
      out.insert(out.end(), tail.begin(), tail.end());
      return out;
    }
    case FaultKind::MissingRv: {
      std::vector<Field> rest;
      for (Field& f : fields)
        if (f.tag != rep::kRv) rest.push_back(f);
      // Keep the reply non-empty: an empty reply is a different failure (no data).
      if (rest.empty()) rest.push_back({rep::kLength, kVarint, 0, {}});
      return encodeFields(rest);
    }
    case FaultKind::OverlongField: {
      // With a data field and a known capacity the data is made too long: for a capacity of 64 it
      // is padded or cut to 65 bytes. Any other reply gets an overlong token information record
      // instead, replacing its own or added to it.
      Field* data = findField(fields, rep::kData);
      if (data && request && request->has(req::kOutLen)) {
        // One byte more than the caller's buffer holds.
        data->bytes.resize(static_cast<size_t>(request->u(req::kOutLen)) + 1, 0xA5);
        return encodeFields(fields);
      }
      Field* info = findField(fields, rep::kTokenInfo);
      std::vector<uint8_t> longInfo = overlongTokenInfo(info);
      if (info) info->bytes = longInfo;
      else fields.push_back({rep::kTokenInfo, kLengthDelimited, 0, longInfo});
      return encodeFields(fields);
    }
    case FaultKind::ShortRandom: {
      // Halves the smaller of what was asked for and what the reply holds: asked 32 and holding 48
      // gives 16 bytes. Without a capacity the data's own size counts; without a data field one is
      // added with half the capacity in random bytes. The return value field stays as it was, so
      // the shortfall shows only in the length.
      size_t asked = request && request->has(req::kOutLen) ? static_cast<size_t>(request->u(req::kOutLen)) : 0;
      Field* data = findField(fields, rep::kData);
      size_t have = data ? data->bytes.size() : asked;
      size_t base = asked && asked < have ? asked : have;
      size_t shorter = base / 2;
      if (data) data->bytes.resize(shorter);
      else fields.push_back({rep::kData, kLengthDelimited, 0, randomBytes(shorter)});
      return encodeFields(fields);
    }
    default:
      return reply;
  }
}

}  // namespace

std::optional<FaultKind> faultKindFromName(const std::string& name) {
  for (const auto& n : kNames)
    if (name == n.name) return n.kind;
  return std::nullopt;
}

const char* faultKindName(FaultKind kind) {
  for (const auto& n : kNames)
    if (n.kind == kind) return n.name;
  return "?";
}

// Rounds down: 5 splits into 2 and 3, and a single report leaves the first part empty.
size_t firstPartSize(size_t n) { return n / 2; }

// Looks only at the fault's kind and delay; its count and function filter have to be applied by
// the caller. The request may be null, in which case the content faults do without a capacity.
ReplyPlan planReply(std::vector<uint8_t> reply, const Message* request, const std::optional<Fault>& fault) {
  ReplyPlan plan;
  plan.message = std::move(reply);
  if (!fault) return plan;
  switch (fault->kind) {
    case FaultKind::NoAnswer: plan.answer = false; break;
    case FaultKind::LateAnswer: plan.delayMs = fault->delayMs > 0 ? fault->delayMs : kDefaultLateMs; break;
    case FaultKind::Disconnect: plan.dropMidway = true; break;
    case FaultKind::SplitReply: plan.splitPauseMs = fault->delayMs > 0 ? fault->delayMs : kDefaultSplitPauseMs; break;
    case FaultKind::AnswerTwice: plan.twice = true; break;
    case FaultKind::AnswerTwiceApart:
      plan.twiceApartMs = fault->delayMs > 0 ? fault->delayMs : kDefaultCopyGapMs;
      break;
    case FaultKind::RestartReply: plan.restart = true; break;
    case FaultKind::DripReply: plan.dripMs = fault->delayMs > 0 ? fault->delayMs : kDefaultPaceMs; break;
    case FaultKind::OtherChannel: plan.otherChannelMs = fault->delayMs > 0 ? fault->delayMs : kDefaultPaceMs; break;
    default: plan.message = corrupt(fault->kind, plan.message, request); break;
  }
  return plan;
}

}  // namespace devsim
