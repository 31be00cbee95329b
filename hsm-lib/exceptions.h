#pragma once

#include <exception>
#include <string>

// The module's exceptions: a message and an int code. Transports throw
// IOException with code -1; none of these leaves an exported function.
class Throwable : public std::exception {
 public:
  Throwable(const wchar_t* message, int code);
  Throwable(const char* message, int code);
  ~Throwable() override = default;

  const char* what() const noexcept override { return m_message.c_str(); }
  int getCode() const { return m_code; }

 private:
  std::string m_message;
  int m_code;
};

class Exception : public Throwable {
 public:
  Exception(const wchar_t* message, int code) : Throwable(message, code) {}
  Exception(const char* message, int code) : Throwable(message, code) {}
  Exception(const Exception& other);
  Exception& operator=(const Exception&) = delete;
  ~Exception() override;

 private:
  Throwable* m_nested = nullptr;  // owned; the module never sets it
};

class IOException : public Exception {
 public:
  IOException(const char* message, int code) : Exception(message, code) {}
  IOException(const wchar_t* message, int code) : Exception(message, code) {}
};
