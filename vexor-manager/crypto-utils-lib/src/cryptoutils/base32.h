#pragma once

// Decodes RFC 4648 base32 text (either case; blanks, tabs, line ends and '-'
// skipped; '0', '1', '8' read as 'O', 'L', 'B') into at most `size` bytes,
// stopping at the end of the text or at '='. Returns the number of bytes
// written, with a zero byte after them when there is room, or -1 for a
// character outside the alphabet.
int base32_decode(const char* text, unsigned char* output, unsigned long size);
