// What a request handler sees: the decoded request with 32-bit checked
// accessors that widen to PKCS#11 types, a reply builder that narrows back,
// and self-registration by function code.
//
// A new family of function codes is a new file in handlers/ that defines
// handler functions and registers them with a file-local HandlerRegistrar:
//
//   namespace {
//   void generateRandom(DeviceState& device, const Request& request, Reply& reply) { ... }
//   const HandlerRegistrar registrar({{FN_GENERATE_RANDOM, generateRandom, "FN_GENERATE_RANDOM"}});
//   }
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_state.h"
#include "function_codes.h"
#include "proto_message.h"

namespace devsim {

// A request that lacks a field its function needs, or carries a field of the
// wrong kind or width. The dispatcher answers CKR_ARGUMENTS_BAD.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Request {
 public:
  explicit Request(Message message) : message_(std::move(message)) {}

  uint32_t function() const { return static_cast<uint32_t>(message_.u(req::kFunction)); }
  bool has(uint32_t tag) const { return message_.has(tag); }

  // 32-bit protocol numbers widened to CK_ULONG; BadRequest when absent or wider.
  CK_ULONG ulong(uint32_t tag) const;
  std::optional<CK_ULONG> optionalUlong(uint32_t tag) const;
  bool boolean(uint32_t tag, bool fallback = false) const;
  // Field 2: the device session handle the device handed out.
  CK_SESSION_HANDLE session() const { return ulong(req::kSession); }

  std::vector<uint8_t> bytes(uint32_t tag) const;  // BadRequest when absent
  std::optional<std::vector<uint8_t>> optionalBytes(uint32_t tag) const;
  Message sub(uint32_t tag) const;                  // BadRequest when absent or malformed
  std::vector<Message> subs(uint32_t tag) const;    // repeated sub-messages, possibly none

  const Message& message() const { return message_; }

 private:
  Message message_;
};

// Builds a reply. Field 1 (rv) is always written first; other fields in call order.
class Reply {
 public:
  void rv(CK_RV value) { rv_ = value; }
  CK_RV rv() const { return rv_; }

  // CK_ULONG values go out as their low 32 bits, so CK_UNAVAILABLE_INFORMATION becomes 0xFFFFFFFF.
  Reply& ulong(uint32_t tag, CK_ULONG value);
  Reply& boolean(uint32_t tag, bool value);
  Reply& bytes(uint32_t tag, const uint8_t* data, size_t length);
  Reply& bytes(uint32_t tag, const std::vector<uint8_t>& data) { return bytes(tag, data.data(), data.size()); }
  Reply& bytes(uint32_t tag, const std::string& text);
  Reply& message(uint32_t tag, const ProtoWriter& nested);

  std::vector<uint8_t> encode() const;

 private:
  CK_RV rv_ = CKR_OK;
  ProtoWriter fields_;
};

// Narrows a 64-bit value to the protocol's 32 bits (the low half).
inline uint32_t narrow(CK_ULONG value) { return static_cast<uint32_t>(value & 0xFFFFFFFFu); }

using Handler = void (*)(DeviceState& device, const Request& request, Reply& reply);

struct HandlerEntry {
  uint32_t function;
  Handler handler;
  const char* name;
};

// Registers handlers at start-up; a code registered twice stops the program.
class HandlerRegistrar {
 public:
  HandlerRegistrar(std::initializer_list<HandlerEntry> entries);
};

// Null for a code nobody registered.
const HandlerEntry* findHandler(uint32_t function);

// Decodes, dispatches and encodes one request: the device's whole answer.
// Unknown codes give CKR_FUNCTION_NOT_SUPPORTED, malformed requests CKR_ARGUMENTS_BAD.
std::vector<uint8_t> answerRequest(DeviceState& device, const Message& request);

}  // namespace devsim
