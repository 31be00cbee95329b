/*
 * Switches capability bits in the calling thread's effective set with the raw capget and capset
 * system calls.
 */
#include "file_permissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gui_testing {

bool bSetPermissionOverride(bool on, bool bReading) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (bReading ? 1u << CAP_DAC_READ_SEARCH : 0u);
  if (on)
    data[0].effective |= bits & data[0].permitted;
  else
    data[0].effective &= ~bits;
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace gui_testing
