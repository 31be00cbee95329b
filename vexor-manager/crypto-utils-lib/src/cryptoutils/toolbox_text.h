// Texts the toolbox builds for its log lines. Log targets get them as data,
// never as a format.
#pragma once

#include <cstddef>
#include <string>

// printf-style formatting into a string, for the toolbox's own fixed formats.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An object ID for people: its bytes when every one is printable ASCII,
// else two lower-case hexadecimal digits per byte.
std::string idText(const unsigned char* id, size_t length);
