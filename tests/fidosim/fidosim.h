/* libfidosim.so: simulated FIDO2 security keys behind the real libfido2.
 *
 * Programs see the keys through libfido2 itself. The library defines
 * fido_dev_info_manifest (the real listing, then one entry a simulated key,
 * added with fido_dev_info_set) and fido_dev_open (for a simulated key's path
 * it installs the I/O and transport hooks first); both then call libfido2's
 * own functions. libfido2 does the CBOR, ECDH, AES and HMAC of the host side;
 * each key is an in-process authenticator answering whole CTAP messages:
 * CTAPHID INIT, GetInfo, ClientPIN protocol 1 (getRetries, getKeyAgreement,
 * setPIN, changePIN, getPINToken), Reset, and credential management's
 * metadata (no credentials), so that a PIN token can be put to use:
 * fido_credman_get_dev_metadata(dev, metadata, pin) succeeds only with the
 * PIN that was set.
 *
 * Using it:
 *   - A test program (a GUI test included) links it before libfido2: in CMake,
 *     `target_link_libraries(t PRIVATE fidosim ...)` with `fidosim` ahead of
 *     every library that brings libfido2. Its fixture calls
 *       fidosim_control("clear"); fidosim_control("keys=1");
 *     then drives the program, and checks fidosim_counters() (opens equal to
 *     closes; no command at all where the key must stay untouched) and the
 *     PIN that was set with fido_credman_get_dev_metadata (FIDO_OK only for
 *     that PIN) or fido_dev_get_retry_count.
 *   - Any other program gets it preloaded; in a sanitizer build the sanitizer
 *     runtime comes first in LD_PRELOAD. `make run` gives the manager one key
 *     whose button is held, so that Reset succeeds:
 *       FIDOSIM_KEYS=1 FIDOSIM_BUTTON=1 \
 *         LD_PRELOAD=<build>/tests/fidosim/libfidosim.so <build>/vexor-manager/bin/vexor-manager
 *     and, from a shell, FIDOSIM_KEYS=1 LD_PRELOAD=... fido2-token -L lists
 *     "fidosim:0", `fido2-token -I fidosim:0` shows "pin protocols: 1".
 *     Add FIDOSIM_CONTROL to steer the running program from outside, and
 *     FIDOSIM_COUNTERS to read its counters.
 *
 * Settings are lines "name=value", the same everywhere:
 *   keys=N            number of attached keys (0 to 16), paths "fidosim:0", "fidosim:1", ...;
 *                     default 0, so that programs that do not ask see no key
 *   products=A|B      product strings of the keys, in order (default "Calderix FIDO2 Key")
 *   protocol=2        CTAPHID protocol byte of the INIT answer
 *   capabilities=0x05 CTAPHID capability byte (0x01 wink, 0x04 CBOR, 0x08 no U2F)
 *   button=0|1        the key's button held down: Reset is refused with 0x27 without it
 *   status=0x33       answer the next setPIN, changePIN or Reset with this status alone
 *   refuse-open=0|1   every open fails while set
 * and two actions without a value:
 *   replug            every key unplugged and plugged back in: a PIN blocked
 *                     after three wrong tries (0x34) may be tried again
 *   clear             keys fresh (no PIN), counters zero, settings as the
 *                     environment gives them
 * Numbers may be decimal or 0x-hexadecimal.
 *
 * Where the settings come from:
 *   1. the environment, read at the first use and at "clear": FIDOSIM_KEYS,
 *      FIDOSIM_PRODUCTS, FIDOSIM_PROTOCOL, FIDOSIM_CAPABILITIES, FIDOSIM_BUTTON,
 *      FIDOSIM_STATUS, FIDOSIM_REFUSE_OPEN (the names upper-cased, '-' as '_');
 *   2. the file named by FIDOSIM_CONTROL, one line a setting ('#' starts a
 *      comment line), looked at on every listing, open and message: when it
 *      has changed, all its lines are applied again in order, actions too, so
 *      that another process can steer a running one (echo button=1 > file);
 *   3. fidosim_control() in the process itself.
 * FIDOSIM_COUNTERS names a file rewritten as "opens=N closes=N commands=N"
 * whenever a counter moves, for tests that run the program as a child.
 *
 * Keys keep their state (PIN, retries) for the life of the process.
 */
#ifndef FIDOSIM_H
#define FIDOSIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Applies one setting line; 0 when applied, -1 for an unknown name or a bad
 * value, and for every line (with a message on stderr) when libfido2 was
 * linked before this library, whose keys the program would then not see. */
int fidosim_control(const char* line);

typedef struct fidosim_counters {
  unsigned opens;    /* key connections opened */
  unsigned closes;   /* key connections closed */
  unsigned commands; /* CTAPHID messages received (INIT, CBOR, cancel...) */
} fidosim_counters_t;

fidosim_counters_t fidosim_counters(void);

/* One whole CTAPHID message to key `key` as libfido2's transport carries it
 * (command byte without the frame bit; for CBOR the CTAP command byte and its
 * CBOR); counted as a command. Returns the length of the answer copied to
 * `reply`, or -1 when the key is not attached, gives no answer or the answer
 * does not fit. For tests that send what libfido2 never would. */
int fidosim_transact(size_t key, uint8_t command, const unsigned char* request, size_t length, unsigned char* reply,
                     size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
