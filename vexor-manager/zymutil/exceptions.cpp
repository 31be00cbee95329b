/*
 * Stores the message as bytes with a code; getMessage builds the wide form on first request and
 * returns the cached string afterwards.
 */
#include "zymutil/exceptions.h"

#include "zymutil/text.h"

namespace zymutil {

Throwable::Throwable(const char* message, int code) : m_message(message == nullptr ? "" : message), m_code(code) {}

const char* Throwable::getClassName() const { return "Throwable"; }

const char* Throwable::what() const noexcept { return m_message.c_str(); }

const std::wstring& Throwable::getMessage() const {
  if (m_wideMessage.empty() && !m_message.empty()) {
    m_wideMessage.reserve(m_message.size());
    // Going through unsigned char stops bytes above 0x7F from being sign-extended: 0xC3 becomes
    // 0x00C3. A two-byte UTF-8 character therefore yields two wide characters.
    for (char byte : m_message) m_wideMessage.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
  }
  return m_wideMessage;
}

int Throwable::getCode() const { return m_code; }

Exception::Exception(const wxString& message, int code) : Throwable(utf8(message).c_str(), code) {}

Exception::Exception(const std::string& message, int code) : Throwable(message.c_str(), code) {}

const char* Exception::getClassName() const { return "Exception"; }

}  // namespace zymutil
