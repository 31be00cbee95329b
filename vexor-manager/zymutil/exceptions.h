#pragma once

#include <wx/string.h>

#include <exception>
#include <string>

#include "zymutil/zymobject.h"

namespace zymutil {

// An error with a UTF-8 message and a code; every error the manager raises
// has the code -1. what() gives the message.
class Throwable : public CZYMObject, public std::exception {
 public:
  explicit Throwable(const char* message, int code = -1);

  const char* getClassName() const override;
  const char* what() const noexcept override;
  // The message with each byte widened to one wide character, made once.
  virtual const std::wstring& getMessage() const;
  virtual int getCode() const;

 private:
  std::string m_message;
  int m_code;
  mutable std::wstring m_wideMessage;
};

// The error of the server client, its HTTP transfers and the utilities.
class Exception : public Throwable {
 public:
  using Throwable::Throwable;
  // The message as UTF-8; empty when it cannot be converted.
  explicit Exception(const wxString& message, int code = -1);
  // A message that already is UTF-8 text, taken as it is.
  explicit Exception(const std::string& message, int code = -1);

  const char* getClassName() const override;
};

}  // namespace zymutil
