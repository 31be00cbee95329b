// Prints zymutil::Util::getUTCOffset() and the C library's offset for now,
// for the UTC offset tests: each time zone needs a process of its own, as
// the toolkit reads the zone once per process.
#include <wx/init.h>

#include <cstdio>
#include <ctime>

#include "zymutil/util.h"

int main() {
  wxInitializer toolkit;
  if (!toolkit.IsOk()) return 2;
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  std::printf("%d %ld\n", zymutil::Util::getUTCOffset(), static_cast<long>(local.tm_gmtoff));
  return 0;
}
