#pragma once

// Stands in for the getrandom system call that mbed TLS makes when it seeds a
// generator, so that a test can take the operating system's entropy away.
// Link the library into the test program itself: the program's `syscall`
// wins over the C library's.
namespace testing_support {

// While set, getrandom fails with EIO.
void vRefuseGetrandom(bool bRefuse);
// getrandom calls seen since the last reset.
int iGetrandomCalls();
void vResetGetrandomCalls();

}  // namespace testing_support
