#!/usr/bin/python3
"""PyKCS11's one-call signing and encryption of a 3000-byte input, as a
program that signs or encrypts a file does it: each call is an Init, then
C_Sign, C_Encrypt or C_Decrypt without a buffer for the length and again with
one. The results are checked with Python's hmac and OpenSSL's enc, and on the
token. Arguments: the PKCS#11 module and the user PIN; the first slot with a
token is used. Prints one line per check and exits 1 when one fails."""

import hashlib
import hmac
import subprocess
import sys

import PyKCS11
from PyKCS11 import (CKA_CLASS, CKA_DECRYPT, CKA_ENCRYPT, CKA_KEY_TYPE, CKA_MODULUS_BITS, CKA_PRIVATE,
                     CKA_PUBLIC_EXPONENT, CKA_SIGN, CKA_TOKEN, CKA_VALUE, CKA_VERIFY, CKF_RW_SESSION,
                     CKF_SERIAL_SESSION, CKK_AES, CKK_GENERIC_SECRET, CKM_AES_CBC_PAD, CKM_SHA256_HMAC,
                     CKM_SHA256_RSA_PKCS, CKO_SECRET_KEY, Mechanism)

failures = 0


def check(what, passed):
    global failures
    print(("passed: " if passed else "FAILED: ") + what)
    if not passed:
        failures += 1


def secret_key(session, key_type, value, usage):
    template = [(CKA_CLASS, CKO_SECRET_KEY), (CKA_KEY_TYPE, key_type), (CKA_TOKEN, False), (CKA_VALUE, value)]
    return session.createObject(template + [(attribute, True) for attribute in usage])


def main(module, pin):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    session = lib.openSession(lib.getSlotList(tokenPresent=True)[0], CKF_SERIAL_SESSION | CKF_RW_SESSION)
    session.login(pin)
    data = bytes((i * 7 + i // 251) % 256 for i in range(3000))
    changed = data[:-1] + bytes([data[-1] ^ 1])

    public, private = session.generateKeyPair(
        [(CKA_TOKEN, False), (CKA_MODULUS_BITS, 2048), (CKA_PUBLIC_EXPONENT, (1, 0, 1)), (CKA_VERIFY, True)],
        [(CKA_TOKEN, False), (CKA_PRIVATE, True), (CKA_SIGN, True)])
    sha256_rsa = Mechanism(CKM_SHA256_RSA_PKCS, None)
    signature = bytes(session.sign(private, data, sha256_rsa))
    check("SHA256-RSA-PKCS signature of 256 bytes", len(signature) == 256)
    check("the token verifies it", session.verify(public, data, signature, sha256_rsa))
    check("and refuses it for other data", not session.verify(public, changed, signature, sha256_rsa))

    mac_key = b"0123456789abcdef0123456789abcdef"
    key = secret_key(session, CKK_GENERIC_SECRET, mac_key, [CKA_SIGN, CKA_VERIFY])
    mac = bytes(session.sign(key, data, Mechanism(CKM_SHA256_HMAC, None)))
    check("SHA256-HMAC as Python's hmac", mac == hmac.new(mac_key, data, hashlib.sha256).digest())

    aes_key, iv = bytes(range(16)), bytes(range(16, 32))
    key = secret_key(session, CKK_AES, aes_key, [CKA_ENCRYPT, CKA_DECRYPT])
    cbc_pad = Mechanism(CKM_AES_CBC_PAD, iv)
    ciphertext = bytes(session.encrypt(key, data, cbc_pad))
    reference = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", aes_key.hex(), "-iv", iv.hex()], input=data,
                               capture_output=True, check=True).stdout
    check("AES-CBC-PAD ciphertext as OpenSSL's", ciphertext == reference)
    check("decrypted back", bytes(session.decrypt(key, ciphertext, cbc_pad)) == data)

    session.logout()
    session.closeSession()
    return failures


if __name__ == "__main__":
    sys.exit(1 if main(sys.argv[1], sys.argv[2]) else 0)
