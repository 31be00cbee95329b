#pragma once

#include <cstdarg>
#include <string>

#include "log_target.h"

// The printf form of a manager log target: the text formatted into 2048
// bytes and handed to the target's string form; an empty text, or one that
// does not fit, logs "log printbuf too small." at error level instead.
void vLogFormatted(calder::ILogTarget& target, int level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));
