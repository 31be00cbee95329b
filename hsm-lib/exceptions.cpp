/*
 * Stores exception messages as narrow text, with "null" standing in for a null pointer.
 */
#include "exceptions.h"

Throwable::Throwable(const wchar_t* message, int code) : m_code(code) {
  if (message == nullptr) {
    m_message = "null";
    return;
  }
  // Each wide character keeps its low eight bits.
  for (const wchar_t* p = message; *p != L'\0'; ++p) m_message.push_back(static_cast<char>(*p & 0xFF));
}

Throwable::Throwable(const char* message, int code) : m_message(message ? message : "null"), m_code(code) {}

// A shared nested pointer would be deleted twice, so the copy starts without one.
Exception::Exception(const Exception& other) : Throwable(other), m_nested(nullptr) {}

Exception::~Exception() { delete m_nested; }
