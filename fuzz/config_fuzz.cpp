// The configuration file, read into a fresh context each time.
#include <cstdint>
#include <sstream>
#include <string>

#include "context.h"

struct ContextTestAccess {
  static void read(const std::string& text) {
    CContext* context = new CContext();
    std::istringstream in(text);
    context->vReadConfig(in);
    delete context;
  }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ContextTestAccess::read(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
