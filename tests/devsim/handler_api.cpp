/*
 * Routes a decoded request to the handler registered for its function code and encodes the reply.
 * Registrars fill one map at start-up; answerRequest looks the code up there, runs the handler and
 * turns exceptions into status codes. The Request accessors throw BadRequest for unfit fields, so
 * a handler can read its input without checking for errors itself.
 */
#include "handler_api.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace devsim {
namespace {

// Created on first use, because registrars in other source files run during static initialisation,
// whose order across files is not fixed.
std::map<uint32_t, HandlerEntry>& registry() {
  static std::map<uint32_t, HandlerEntry> handlers;
  return handlers;
}

// The first field with the tag decides and later duplicates are ignored. Null means absent, while
// a wrong wire type throws, so an optional field still has to be of the right kind.
const Field* numeric(const Message& m, uint32_t tag) {
  for (const Field& f : m.fields)
    if (f.tag == tag) {
      if (f.wireType != kVarint) throw BadRequest("field " + std::to_string(tag) + " is not a number");
      return &f;
    }
  return nullptr;
}

}  // namespace

std::optional<CK_ULONG> Request::optionalUlong(uint32_t tag) const {
  const Field* f = numeric(message_, tag);
  if (!f) return std::nullopt;
  // Refused rather than cut: 0x100000000 would otherwise narrow to 0 and pass for a valid number.
  if (f->varint > 0xFFFFFFFFu) throw BadRequest("field " + std::to_string(tag) + " exceeds 32 bits");
  return static_cast<CK_ULONG>(f->varint);
}

CK_ULONG Request::ulong(uint32_t tag) const {
  auto value = optionalUlong(tag);
  if (!value) throw BadRequest("request lacks field " + std::to_string(tag));
  return *value;
}

bool Request::boolean(uint32_t tag, bool fallback) const {
  const Field* f = numeric(message_, tag);
  // Nonzero counts as true, and the 32-bit limit of optionalUlong does not apply here.
  return f ? f->varint != 0 : fallback;
}

std::optional<std::vector<uint8_t>> Request::optionalBytes(uint32_t tag) const {
  for (const Field& f : message_.fields)
    if (f.tag == tag) {
      if (f.wireType != kLengthDelimited) throw BadRequest("field " + std::to_string(tag) + " is not a byte string");
      // A field that is present but empty gives an empty vector, distinct from the nullopt of an
      // absent one.
      return f.bytes;
    }
  return std::nullopt;
}

std::vector<uint8_t> Request::bytes(uint32_t tag) const {
  auto value = optionalBytes(tag);
  if (!value) throw BadRequest("request lacks field " + std::to_string(tag));
  return *value;
}

Message Request::sub(uint32_t tag) const {
  try {
    return Message::parse(bytes(tag));
  } catch (const BadRequest&) {
    // BadRequest is a std::exception too; without this clause an absent field 5 would read "field
    // 5: request lacks field 5".
    throw;
  } catch (const std::exception& e) {
    throw BadRequest("field " + std::to_string(tag) + ": " + e.what());
  }
}

std::vector<Message> Request::subs(uint32_t tag) const {
  try {
    return message_.subs(tag);
  } catch (const std::exception& e) {
    throw BadRequest("field " + std::to_string(tag) + ": " + e.what());
  }
}

Reply& Reply::ulong(uint32_t tag, CK_ULONG value) {
  fields_.varint(tag, narrow(value));
  return *this;
}

Reply& Reply::boolean(uint32_t tag, bool value) {
  fields_.boolean(tag, value);
  return *this;
}

Reply& Reply::bytes(uint32_t tag, const uint8_t* data, size_t length) {
  fields_.bytes(tag, data, length);
  return *this;
}

Reply& Reply::bytes(uint32_t tag, const std::string& text) {
  fields_.bytes(tag, text);
  return *this;
}

Reply& Reply::message(uint32_t tag, const ProtoWriter& nested) {
  fields_.message(tag, nested);
  return *this;
}

std::vector<uint8_t> Reply::encode() const {
  ProtoWriter out;
  // Handlers may set rv after adding fields, so it is written only here, ahead of the bytes
  // already encoded.
  out.varint(rep::kRv, narrow(rv_));
  out.raw(fields_.data());
  return out.data();
}

HandlerRegistrar::HandlerRegistrar(std::initializer_list<HandlerEntry> entries) {
  for (const HandlerEntry& entry : entries) {
    // emplace keeps the existing entry and reports false for a duplicate code.
    if (!registry().emplace(entry.function, entry).second) {
      std::fprintf(stderr, "devsim: function code %u registered twice (%s)\n", entry.function, entry.name);
      std::abort();
    }
  }
}

const HandlerEntry* findHandler(uint32_t function) {
  auto it = registry().find(function);
  return it == registry().end() ? nullptr : &it->second;
}

std::vector<uint8_t> answerRequest(DeviceState& device, const Message& message) {
  Reply reply;
  try {
    Request request(message);
    // Read inside the try, so a request without a function code is answered with CKR_ARGUMENTS_BAD
    // as well.
    const HandlerEntry* entry = findHandler(static_cast<uint32_t>(request.ulong(req::kFunction)));
    if (entry) {
      entry->handler(device, request, reply);
    } else {
      reply = Reply();
      reply.rv(CKR_FUNCTION_NOT_SUPPORTED);
    }
  } catch (const BadRequest& e) {
    device.log(std::string("bad request: ") + e.what());
    // The handler may have added fields before it threw; a fresh reply drops them, so only the
    // status goes out.
    reply = Reply();
    reply.rv(CKR_ARGUMENTS_BAD);
  } catch (const std::exception& e) {
    device.log(std::string("request failed: ") + e.what());
    reply = Reply();
    reply.rv(CKR_GENERAL_ERROR);
  }
  return reply.encode();
}

}  // namespace devsim
