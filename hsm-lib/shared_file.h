#pragma once

// Files that every program on the machine shares about a device (its lock
// file, its room) live in a folder that every user can write, so another
// local user may have put anything at their names first: a named pipe that
// would block the open for good, a link to elsewhere, a directory, a file
// only they can open. Such a name is refused, never followed, never waited
// on, and always said why.
#include <sys/types.h>

#include <string>

namespace calder {

// Opens the regular file at `path` (O_RDONLY or O_RDWR in `access`),
// making it with `mode` when it is not there yet (whatever the umask);
// *pMade, where given, says whether it was made here. -1 with `problem` set
// when no usable file can be had.
int iOpenSharedFile(const std::string& path, int access, mode_t mode, std::string& problem, bool* pMade = nullptr);

}  // namespace calder
