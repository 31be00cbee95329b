// The names of the files that every program using a device shares in the
// lock folder (its lock file, its room), as the module makes them: tests
// look at them, plant things there, and remove what a run left behind.
#pragma once

#include <string>

namespace devsim {

// The folder: /run/lock where there is one, else the temporary folder.
std::string sharedFolder();

// "<folder>/vexor-<serial's letters and digits>-<FNV-1a of the path>" and
// the suffix (".lock" or ".room") of a USB device's file.
std::string usbSharedFile(const std::string& path, const std::string& serial, const std::string& suffix);

// The room of a networked daemon at that address and port.
std::string daemonRoom(const std::string& address, int port);

}  // namespace devsim
