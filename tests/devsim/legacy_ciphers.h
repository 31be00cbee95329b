// The ciphers a device lists that OpenSSL 3 keeps outside its default
// provider (single DES), made available to the token store in this process.
#pragma once

namespace devsim {

// Loads OpenSSL's legacy provider beside the default one into the process's
// library context, once; throws when either cannot be loaded. The store
// (SoftHSM2 over OpenSSL) then does what the device's mechanism list says:
// without it, C_EncryptInit and C_DecryptInit with CKM_DES_ECB, CKM_DES_CBC
// and CKM_DES_CBC_PAD answer CKR_MECHANISM_INVALID.
void offerLegacyCiphers();

}  // namespace devsim
