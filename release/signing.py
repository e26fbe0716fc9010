# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Authenticode signing with osslsigncode: the settings the environment
gives, and signing, attaching, removing and verifying a signature.

VARKELIN_SIGN_CERT and VARKELIN_SIGN_KEY name a PEM code-signing
certificate (with its chain) and its private key. The key is either:
- a PKCS#11 URI (pkcs11:token=...;object=...), for a key that never leaves
  its hardware token, network HSM or cloud key service:
  VARKELIN_SIGN_PKCS11_MODULE names the module that reaches it, and
  VARKELIN_SIGN_PIN_FILE a file holding the PIN, where it needs one. The
  PIN goes to osslsigncode in that file, never on a command line, and a URI
  that carries it (pin-value) is refused;
- or a PEM file holding the key itself, which the tests use with a
  throwaway key; no public certificate authority issues a code-signing
  certificate for a key kept in a file.
The signature is SHA-256, and its signing time the release's, so that
signing with an RSA key gives the same bytes every time, from a token as
from a file. It carries no timestamp unless VARKELIN_SIGN_TSA names an RFC
3161 timestamp server; a real release would use one, and then its detached
signature is the one to publish, as the signed bytes can no longer be made
again. VARKELIN_SIGN_TSA_ROOT names the root certificate (PEM) the
timestamp's chain must end in, where it is not in the system's store.

Removing the signature gives back the very bytes that were signed only
where the header's PE checksum is the file's and the file's length a
multiple of 8, since the signature goes on an 8-byte boundary and signing
rewrites the checksum: strippable() tells."""
import os
import re
import shutil
import struct

from . import Refusal, quoted, stopping


def options():
    """osslsigncode's options for the certificate and key the environment
    names, or None for an unsigned release. Refuses a setting that cannot
    work, before anything is made."""
    cert = os.environ.get("VARKELIN_SIGN_CERT")
    key = os.environ.get("VARKELIN_SIGN_KEY")
    if not cert and not key:
        return None
    if not cert or not key:
        given, unset = (("VARKELIN_SIGN_CERT", "VARKELIN_SIGN_KEY") if cert else
                        ("VARKELIN_SIGN_KEY", "VARKELIN_SIGN_CERT"))
        raise Refusal("%s is set but %s is not: set both VARKELIN_SIGN_CERT and "
                      "VARKELIN_SIGN_KEY, or neither for an unsigned release" % (given, unset))
    if not os.path.isfile(cert):
        raise Refusal("the certificate VARKELIN_SIGN_CERT=%r is not a file" % cert)
    # Checked first, and the key not repeated in any message after: a URI
    # that carries the PIN must not show it.
    if "pin-value" in key.lower():
        raise Refusal("VARKELIN_SIGN_KEY carries the token's PIN (pin-value); take it out, and "
                      "put the PIN in a file named by VARKELIN_SIGN_PIN_FILE instead, so that it "
                      "appears on no command line")
    found = ["-certs", cert, "-key", key]
    if not key.startswith("pkcs11:"):
        if not os.path.isfile(key):
            raise Refusal("VARKELIN_SIGN_KEY is neither a key file nor a pkcs11: URI")
        return found
    module = os.environ.get("VARKELIN_SIGN_PKCS11_MODULE")
    if not module:
        raise Refusal("a pkcs11: key needs VARKELIN_SIGN_PKCS11_MODULE, the PKCS#11 module "
                      "that reaches the token")
    if not os.path.isfile(module):
        raise Refusal("the PKCS#11 module VARKELIN_SIGN_PKCS11_MODULE=%r is not a file"
                      % module)
    found[0:0] = ["-pkcs11module", module]
    pin = os.environ.get("VARKELIN_SIGN_PIN_FILE")
    if pin:
        if not os.path.isfile(pin):
            raise Refusal("the PIN file VARKELIN_SIGN_PIN_FILE=%r is not a file" % pin)
        found += ["-readpass", pin]
    return found


# 2.5, Debian 12's own, signs the same exe to other bytes than 2.9, neither
# attaches the other's detached signature, and its extract-signature writes
# the whole certificate table entry rather than the PKCS#7 SignedData alone:
# a release is signed and checked with 2.9 or later, from bookworm-backports.
OLDEST = (2, 9)
INSTALL = ("apt-get install -t bookworm-backports osslsigncode, with bookworm-backports "
           "among apt's sources")


def unusable():
    """Why this machine's osslsigncode cannot sign or check a release, with
    how to install one that can; None where it can."""
    if shutil.which("osslsigncode") is None:
        return "needs osslsigncode 2.9 or later (%s)" % INSTALL
    found = version()
    numbers = re.match(r"(\d+)\.(\d+)", found)
    if numbers is None or tuple(int(n) for n in numbers.groups()) < OLDEST:
        return "needs osslsigncode 2.9 or later, and this machine has %s (%s)" % (found, INSTALL)
    return None


def tool():
    why = unusable()
    if why:
        raise Refusal("signing " + why)
    return shutil.which("osslsigncode")


def sign(settings, unsigned, program, seconds):
    """Writes the signed program and its detached signature; returns the
    signature's path."""
    osslsigncode = tool()
    signature = program + ".p7s"
    command = [osslsigncode, "sign"] + settings + ["-h", "sha256", "-time", str(seconds)]
    if os.environ.get("VARKELIN_SIGN_TSA"):
        command += ["-ts", os.environ["VARKELIN_SIGN_TSA"]]
    command += ["-in", unsigned, "-out", program]
    for step in (command, [osslsigncode, "extract-signature", "-in", program, "-out",
                           signature]):
        result = stopping.program(step)
        if result.returncode != 0:
            raise Refusal("osslsigncode %s failed:\n%s"
                          % (step[1], quoted((result.stdout + result.stderr).strip()
                                             .splitlines())))
    return signature


def version():
    """osslsigncode's version, as its first line gives it ("osslsigncode
    2.9, using:"), without the punctuation after it."""
    said = stopping.program(["osslsigncode", "--version"])
    found = re.match(r"osslsigncode ([0-9A-Za-z.+~-]+)", said.stdout + said.stderr)
    return found.group(1) if found else "unknown"


def remove(signed, out):
    """osslsigncode remove-signature: the finished run, whatever its status."""
    return stopping.program(["osslsigncode", "remove-signature", "-in", signed, "-out", out])


def extract(signed, out):
    """osslsigncode extract-signature: the signature a signed exe carries,
    on its own, as the release publishes it."""
    return stopping.program(["osslsigncode", "extract-signature", "-in", signed, "-out", out])


def attach(signature, unsigned, out):
    """osslsigncode attach-signature. It also verifies against the system's
    store, and reports a failure where the signer's authority is not there,
    yet still writes the file: the caller compares the bytes."""
    return stopping.program(["osslsigncode", "attach-signature", "-sigin", signature, "-in",
                             unsigned, "-out", out])


def verify(signed, root_cert, tsa_root=None):
    """osslsigncode verify against the given root certificate, and the
    timestamp's against tsa_root where given (else the system's store)."""
    return stopping.program(["osslsigncode", "verify", "-CAfile", root_cert] +
                            (["-TSA-CAfile", tsa_root] if tsa_root else []) + ["-in", signed])


def checksum(data):
    """The PE checksum of the image in data, as the loader computes it: the
    16-bit words summed with their carries folded in, the header's own
    checksum field left out, plus the file's length."""
    at = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    words = data[:at] + bytes(4) + data[at + 4:] + bytes(len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", words):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data), struct.unpack_from("<I", data, at)[0]


def strippable(data):
    """Why a signature on the exe in data would not strip back to these
    bytes, or None."""
    computed, held = checksum(data)
    if computed != held:
        return "its header's PE checksum is 0x%X, the file's 0x%X" % (held, computed)
    if len(data) % 8:
        return "it is %d bytes long, not a multiple of 8" % len(data)
    return None
