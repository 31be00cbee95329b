// Where the update client goes, read when a client is made.
#pragma once

#include <string>

// The server's base address (scheme and host, no path): VEXOR_UPDATE_SERVER
// when set and not empty, else the address this build was configured with.
std::string updateServerAddress();
// The PEM bundle to trust instead of the system's: VEXOR_UPDATE_CA_FILE, or
// the empty text for the system's own.
std::string updateServerCaFile();
