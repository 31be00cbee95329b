#pragma once

#include <string>
#include <vector>

// Serial numbers of the attached devices with the maker's USB vendor and
// product id (0x0483, 0xA2AC), through the vendor table's raw port listing,
// which needs no initialised module. Call only while the table's flag is set.
std::vector<std::string> AttachedDeviceSerials();
