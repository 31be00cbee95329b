#pragma once

// The module is built with hidden symbols; what it exports is marked.
#define VEXOR_EXPORT __attribute__((visibility("default")))
