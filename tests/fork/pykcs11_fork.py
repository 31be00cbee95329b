#!/usr/bin/python3
"""A PyKCS11 program that forks as a prefork server does: the parent loads
the module, logs in and makes a private object; the child loads the module
again (its C_Initialize, as PKCS#11 tells a child to), works in a session of
its own and ends normally, so that the interpreter unloads what it loaded
(C_Finalize). The parent then goes on logged in. Arguments: the PKCS#11
module, the user PIN and, optionally, "worker": the child then also logs in
and out, as a prefork server's worker starts its request clean and ends it
(the device's one login may be there already: its C_Login may fail), and
the parent's login must outlive that. The first slot with a token is used.
Prints one line per check and exits 1 when one fails."""

import os
import sys

import PyKCS11
from PyKCS11 import (CKA_CLASS, CKA_PRIVATE, CKA_TOKEN, CKA_VALUE, CKF_RW_SESSION, CKF_SERIAL_SESSION, CKO_DATA,
                     CKS_RW_USER_FUNCTIONS)

failures = 0


def check(what, passed):
    global failures
    print(("passed: " if passed else "FAILED: ") + what, flush=True)
    if not passed:
        failures += 1


def child(module, pin, worker):
    """The child's own application: its exit status says how far it came."""
    try:
        lib = PyKCS11.PyKCS11Lib()
        lib.load(module)
    except PyKCS11.PyKCS11Error as error:
        print("child: load failed: %s" % error, flush=True)
        return 3
    try:
        session = lib.openSession(lib.getSlotList(tokenPresent=True)[0], CKF_SERIAL_SESSION)
        if worker:
            for name, call in (("C_Login", lambda: session.login(pin)), ("C_Logout", session.logout)):
                try:
                    call()
                    print("child: %s CKR_OK" % name, flush=True)
                except PyKCS11.PyKCS11Error as error:
                    print("child: %s %s" % (name, error), flush=True)
        if len(session.generateRandom(16)) != 16:
            return 4
        session.closeSession()
    except PyKCS11.PyKCS11Error as error:
        print("child: %s" % error, flush=True)
        return 5
    return 0


def main(module, pin, worker):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    session = lib.openSession(lib.getSlotList(tokenPresent=True)[0], CKF_SERIAL_SESSION | CKF_RW_SESSION)
    session.login(pin)
    made = session.createObject([(CKA_CLASS, CKO_DATA), (CKA_TOKEN, False), (CKA_PRIVATE, True),
                                 (CKA_VALUE, b"secret")])

    pid = os.fork()
    if pid == 0:
        # sys.exit, not os._exit: the interpreter's end unloads the modules
        # as a program's end does.
        sys.exit(child(module, pin, worker))
    _, status = os.waitpid(pid, 0)
    check("the child's C_Initialize and its own session worked (exit status %d)" % os.waitstatus_to_exitcode(status),
          os.waitstatus_to_exitcode(status) == 0)

    try:
        state = session.getSessionInfo().state
        check("the parent's session is still logged in (state %d)" % state, state == CKS_RW_USER_FUNCTIONS)
        found = session.findObjects([(CKA_PRIVATE, True)])
        check("the parent still finds its private object", made.value() in [o.value() for o in found])
        check("the parent's session still works", len(session.generateRandom(16)) == 16)
        session.destroyObject(made)
        session.logout()
        session.closeSession()
    except PyKCS11.PyKCS11Error as error:
        check("the parent's calls after the fork (%s)" % error, False)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], len(sys.argv) > 3 and sys.argv[3] == "worker"))
