#pragma once

// The PKCS#11 2.40 types, from p11-kit's standard header.
#include <p11-kit/pkcs11.h>
