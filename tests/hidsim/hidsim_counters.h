// What the hidapi stand-in counts of its callers' use of hidapi, for tests
// and benchmarks that link it.
#pragma once

extern "C" {

// hid_enumerate calls of this process so far.
unsigned long hidsim_enumerations(void);
// hid_open_path calls of this process so far (hid_open's included).
unsigned long hidsim_open_paths(void);
}
