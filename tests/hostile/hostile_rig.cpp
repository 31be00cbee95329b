/*
 * Gives the hostile tests a simulated device in the framing under test and two data objects with
 * known, different values, so that an answer meant for the other object is noticed. The steps
 * depend on each other: initialize(), then openSessionWithObjects(), then read(), which uses the
 * stored session. Each read is timed, so a test can hold it to its deadline.
 */
#include "hostile_rig.h"

#include <gtest/gtest.h>

#include <string>

#include "test_framing.h"

namespace hostile {

namespace {

// Sums wrap at 256. The two values differ from the start: 1, 8, 15 against 5, 18, 31.
Bytes pattern(uint8_t start, uint8_t step) {
  Bytes value(kValueSize);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(start + step * i);
  return value;
}

nlohmann::json configuration() {
  return {{"logging", {{"loglevel", 30}, {"logfile", "module.log"}}}, {"timeout", kTimeoutMs}};
}

CK_OBJECT_HANDLE createDataObject(CK_SESSION_HANDLE session, Bytes label, Bytes& value) {
  CK_OBJECT_CLASS dataClass = CKO_DATA;
  CK_BBOOL no = CK_FALSE;
  CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                         {CKA_TOKEN, &no, sizeof no},
                         {CKA_PRIVATE, &no, sizeof no},
                         {CKA_LABEL, label.data(), label.size()},
                         {CKA_VALUE, value.data(), value.size()}};
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  EXPECT_EQ(C_CreateObject(session, tmpl, 5, &object), CKR_OK);
  return object;
}

}  // namespace

HostileRig::HostileRig()
    : m_rig(testing_support::testFraming(), testing_support::defaultDevice(), configuration()),
      m_firstValue(pattern(1, 7)),
      m_secondValue(pattern(5, 13)) {}

CK_RV HostileRig::initialize() {
  m_init = std::make_unique<testing_support::Initialized>();
  return m_init->rv();
}

void HostileRig::openSessionWithObjects() {
  m_session = std::make_unique<testing_support::Session>(0);
  ASSERT_NE(m_session->handle(), CK_INVALID_HANDLE);
  m_first = createDataObject(m_session->handle(), firstLabel(), m_firstValue);
  m_second = createDataObject(m_session->handle(), secondLabel(), m_secondValue);
}

Outcome HostileRig::read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
  Outcome outcome{};
  // The 16 spare bytes let a slightly overlong answer show as a wrong value.
  Bytes value(kValueSize + 16, 0);
  CK_ATTRIBUTE entry{type, value.data(), value.size()};
  outcome.elapsed = timed([&] { outcome.rv = C_GetAttributeValue(m_session->handle(), object, &entry, 1); });
  // After a failure the reported length may be no real size, so the buffer keeps its full length.
  if (outcome.rv == CKR_OK) value.resize(entry.ulValueLen);
  outcome.value = value;
  return outcome;
}

}  // namespace hostile
