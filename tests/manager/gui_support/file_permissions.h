#pragma once

namespace gui_testing {

// Takes from (or gives back to) the calling thread's effective set root's
// capability to override file permissions, and with `bReading` also its
// capability to read and search past them. They stay permitted, so they can
// come back. The manager works on the main thread, where the tests run: so
// root meets permissions as a user does. False when the call fails.
bool bSetPermissionOverride(bool on, bool bReading = false);

}  // namespace gui_testing
