# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release's signature read and checked (release/authenticode.py), over
the signatures osslsigncode 2.9 makes of the exe under test (--program)
with a throwaway CA's keys, and copies of them with one thing changed: whom
it names as the signer, or what it refuses, in its own words; the exe's
Authenticode digest, held to the one osslsigncode computes of the same
files; whether a signature signs an exe; and how long the largest
signature it takes is read."""
import datetime
import os
import re
import subprocess
import time

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

from release import Unreleasable, authenticode
from releasing import (CERTIFICATES, CONTENT, DEEP_SUBJECT, FIRST_SUBJECT, LONG_TYPE_SUBJECT,
                       SIGNATURE_ALGORITHM, SIGNATURE_VALUE, SIGNED_ATTRIBUTES, SIGNED_DATA,
                       SIGNER_DIGEST, SIGNER_ID, attached, children, der, digests,
                       many_certificates, name, nested, read, reencoded, removed, signed_exe,
                       throwaway_ca, throwaway_signer, with_children)

SIGNATURE = "varkelin.exe.p7s"
THE_SIGNER = ("CN=Throwaway signer", "CN=Throwaway ca")
# Object identifiers' contents, in hex.
SHA1, RSA_PSS, ECDSA_SHA256 = "2b0e03021a", "2a864886f70d01010a", "2a8648ce3d040302"
MESSAGE_DIGEST, SIGNED_DATA_TYPE = "2a864886f70d010904", "2a864886f70d010702"
SOME_TYPE = "2a0304"  # 1.2.3.4, which nothing here knows


@pytest.fixture(scope="module")
def made(work, program):
    """The exe under test, and what osslsigncode makes of it, by name, each
    a (signed exe, signature) pair: signed with the throwaway signer's RSA
    key ("rsa"); with its CA's certificate too, which comes first in the
    signature ("chain"); with an ECDSA key's certificate from the same CA
    ("ec"); another exe (one byte of its DOS stub changed) signed with the
    RSA key ("other"); and the exe with four bytes more, its length no
    longer a multiple of 8 nor its checksum the file's, signed with the RSA
    key ("unaligned")."""
    pki = os.path.join(work, "pki")
    throwaway_ca(pki)
    throwaway_signer(pki, "ec", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"])
    with open(os.path.join(pki, "chain.pem"), "wb") as f:
        f.write(read(os.path.join(pki, "ca.pem")) + read(os.path.join(pki, "signer.pem")))
    exe = read(program)
    other = bytearray(exe)
    other[0x4E] ^= 0x01
    found = {"exe": exe, "pki": pki}
    for kind, certificates, key, data in (("rsa", "signer.pem", "signer.key", exe),
                                          ("chain", "chain.pem", "signer.key", exe),
                                          ("ec", "ec.pem", "ec.key", exe),
                                          ("other", "signer.pem", "signer.key", bytes(other)),
                                          ("unaligned", "signer.pem", "signer.key",
                                           exe + bytes(4))):
        found[kind] = signed_exe(data, os.path.join(pki, certificates), os.path.join(pki, key))
    return found


def signature(name):
    return lambda made: made[name][1]


def test_the_chain_s_signer_certificate_is_not_first(made, tmp_path):
    """What the row of a chain rests on, as openssl reads the signature."""
    path = tmp_path / SIGNATURE
    path.write_bytes(made["chain"][1])
    listed = subprocess.run(["openssl", "pkcs7", "-inform", "DER", "-in", str(path),
                             "-print_certs", "-noout"], capture_output=True, text=True,
                            check=True).stdout
    assert re.findall(r"^subject=(.*)$", listed, re.M) == ["CN = Throwaway ca",
                                                           "CN = Throwaway signer"]


def edited(name, path, leaf):
    """The signature called name with the element at path replaced by
    leaf(its bytes)."""
    return lambda made: reencoded(made[name][1], path, leaf)


def algorithm(oid):
    return lambda element: der(0x30, der(0x06, bytes.fromhex(oid)), der(0x05, b""))


def oid(hex_text):
    return lambda element: der(0x06, bytes.fromhex(hex_text))


def message_digest(edit):
    """An edit of the signed attributes: the messageDigest attribute
    replaced by edit(its bytes)."""
    def leaf(attributes):
        parts = children(attributes)
        at = [children(part)[0] for part in parts].index(der(0x06, bytes.fromhex(MESSAGE_DIGEST)))
        parts[at] = edit(parts[at])
        return der(attributes[0], *parts)
    return leaf


def flipped(element):
    """The element with the last byte of its content changed."""
    return element[:-1] + bytes([element[-1] ^ 0x01])


def another_content_s_digest(made):
    """Another exe's signature with the digest its SpcIndirectDataContent
    holds replaced by this exe's: what it claims to sign is now this exe,
    but its messageDigest still says the other."""
    ours, theirs = digests(made["rsa"][0])[0], digests(made["other"][0])[0]
    assert made["other"][1].count(theirs) == 1
    return made["other"][1].replace(theirs, ours)


def a_certificate(serial, issuer):
    """A self-signed certificate, DER, of the serial number and issuer (its
    CN), for a key of its own."""
    key = ec.generate_private_key(ec.SECP256R1())
    named = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, issuer)])
    return (x509.CertificateBuilder().subject_name(named).issuer_name(named)
            .public_key(key.public_key()).serial_number(serial)
            .not_valid_before(datetime.datetime(1980, 1, 1))
            .not_valid_after(datetime.datetime(2099, 12, 31))
            .sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))


def first(*certificates):
    """An edit of the certificates: these before them."""
    return with_children(lambda parts: list(certificates) + parts)


def filled(data):
    """The signature in data with as many certificates before its own as
    keep it within the bound: each the least a certificate is that reads as
    one, of the signer's serial number and of another issuer."""
    named = name([("550403", der(0x0C, b"x"))])
    algorithm = der(0x30, der(0x06, bytes.fromhex("2a864886f70d01010b")))
    least = der(0x30, der(0x30, der(0xA0, der(0x02, b"\x02")), der(0x02, b"\x02"), algorithm,
                          named, der(0x30), named, der(0x30)), algorithm, der(0x03, b"\x00"))
    # Less 16 bytes for the lengths that grow.
    count = (authenticode.LARGEST - len(data) - 16) // len(least)
    return reencoded(data, CERTIFICATES, with_children(lambda parts: [least] * count + parts))




# What signer() makes of a signature: its signer's subject and issuer, or
# what it refuses, after the signature's name.
@pytest.mark.parametrize("make, says", [
    pytest.param(signature("rsa"), THE_SIGNER, id="a signature"),
    pytest.param(signature("chain"), THE_SIGNER, id="a chain, the signer's certificate not first"),
    pytest.param(signature("ec"), ("CN=Throwaway ec", "CN=Throwaway ca"), id="an ECDSA key's"),
    pytest.param(signature("other"), THE_SIGNER, id="another exe's: what it signs is not read"),
    pytest.param(edited("rsa", CERTIFICATES, first(a_certificate(2, "Another ca"))), THE_SIGNER,
                 id="first, a certificate of the signer's serial and another issuer"),
    pytest.param(edited("rsa", CERTIFICATES, first(der(0xA3, der(0x06, bytes.fromhex(SOME_TYPE)),
                                                          der(0x05)))), THE_SIGNER,
                 id="first, a certificate of another format"),
    pytest.param(lambda made: made["rsa"][1] + b"\x00",
                 "cannot be read as a release's signature: Extra data - 1 bytes of trailing data "
                 "were provided", id="a byte after it"),
    pytest.param(lambda made: made["rsa"][1][:-1],
                 "cannot be read as a release's signature: Insufficient data", id="cut short"),
    pytest.param(lambda made: b"a signature\n", "cannot be read as a release's signature: ",
                 id="text"),
    pytest.param(edited("rsa", [0], oid(SOME_TYPE)),
                 "is not a PKCS#7 SignedData, as a release's signature is", id="another type"),
    pytest.param(lambda made: der(0x30, der(0x06, bytes.fromhex(SIGNED_DATA_TYPE))),
                 "is not a PKCS#7 SignedData, as a release's signature is", id="no content"),
    pytest.param(edited("rsa", CONTENT + [0], oid(SOME_TYPE)),
                 "does not sign Authenticode's SpcIndirectDataContent, as a release's signature "
                 "does", id="another content type signed"),
    pytest.param(edited("rsa", CONTENT, with_children(lambda parts: parts[:1])),
                 "does not sign Authenticode's SpcIndirectDataContent, as a release's signature "
                 "does", id="no content signed"),
    pytest.param(edited("rsa", SIGNED_DATA + [-1], with_children(lambda parts: parts * 2)),
                 "has 2 signers, where Authenticode has one", id="two signers"),
    pytest.param(edited("rsa", SIGNED_DATA + [-1], lambda e: der(0x31)),
                 "has 0 signers, where Authenticode has one", id="no signer"),
    pytest.param(edited("rsa", SIGNER_DIGEST, algorithm(SHA1)),
                 "is not a SHA-256 signature, as a release's is", id="a SHA-1 signer"),
    pytest.param(edited("rsa", CONTENT + [1, 0, 1, 0], algorithm(SHA1)),
                 "is not a SHA-256 signature, as a release's is", id="a SHA-1 digest of the exe"),
    pytest.param(edited("rsa", SIGNED_ATTRIBUTES, message_digest(
        with_children(lambda parts: [der(0x06, bytes.fromhex(SOME_TYPE))] + parts[1:]))),
                 "gives 0 messageDigest values among its signed attributes, where Authenticode "
                 "gives one", id="no messageDigest"),
    pytest.param(edited("rsa", SIGNED_ATTRIBUTES, message_digest(
        with_children(lambda parts: parts[:1] + [der(0x31, *children(parts[1]) * 2)]))),
                 "gives 2 messageDigest values among its signed attributes, where Authenticode "
                 "gives one", id="two messageDigest values"),
    pytest.param(another_content_s_digest,
                 "does not sign what it holds: its signed attributes' messageDigest is not the "
                 "hash of its SpcIndirectDataContent",
                 id="a messageDigest that is not its content's"),
    pytest.param(edited("rsa", SIGNER_ID, lambda e: der(0x80, b"\x01")),
                 "names its signer otherwise than by issuer and serial number, as Authenticode "
                 "does", id="a signer named by key identifier"),
    pytest.param(edited("rsa", SIGNED_DATA, with_children(lambda parts: parts[:3] + parts[4:])),
                 "does not carry its signer's certificate", id="no certificates"),
    pytest.param(edited("chain", CERTIFICATES, with_children(lambda parts: parts[:1])),
                 "does not carry its signer's certificate",
                 id="only a certificate of the signer's issuer and another serial"),
    pytest.param(edited("rsa", CERTIFICATES, lambda e: der(0xA0, a_certificate(2, "Another ca"))),
                 "does not carry its signer's certificate",
                 id="only a certificate of the signer's serial and another issuer"),
    pytest.param(edited("rsa", SIGNATURE_ALGORITHM, algorithm(RSA_PSS)),
                 "is signed with rsassa_pss, where a release's signature is RSA or ECDSA",
                 id="RSASSA-PSS"),
    pytest.param(edited("rsa", SIGNATURE_ALGORITHM, algorithm(ECDSA_SHA256)),
                 "is not signed by the certificate it names: its signer's signature over its "
                 "signed attributes does not verify with that certificate's key",
                 id="ECDSA said of an RSA key"),
    pytest.param(edited("rsa", SIGNATURE_VALUE, flipped),
                 "is not signed by the certificate it names: its signer's signature over its "
                 "signed attributes does not verify with that certificate's key",
                 id="a byte of the RSA signature changed"),
    pytest.param(edited("ec", SIGNATURE_VALUE, flipped),
                 "is not signed by the certificate it names: its signer's signature over its "
                 "signed attributes does not verify with that certificate's key",
                 id="a byte of the ECDSA signature changed"),
    pytest.param(edited("rsa", SIGNED_ATTRIBUTES + [0], lambda e: e[:1] + b"\x81" + e[1:]),
                 "is not signed by the certificate it names: its signer's signature over its "
                 "signed attributes does not verify with that certificate's key",
                 id="its signed attributes encoded otherwise than DER"),
    pytest.param(edited("rsa", CERTIFICATES + [0, 0, 6], lambda e: der(
        0x30, der(0x30, der(0x06, bytes.fromhex(SOME_TYPE))), der(0x03, b"\x00\x01"))),
                 "names a certificate whose key cryptography cannot load",
                 id="a key of no algorithm cryptography knows"),
    pytest.param(edited("rsa", FIRST_SUBJECT, lambda e: LONG_TYPE_SUBJECT),
                 "cannot be read as a release's signature: Exceeds the limit (4300 digits) for "
                 "integer string conversion", id="an attribute type of 3,000 bytes"),
    pytest.param(edited("rsa", CERTIFICATES, many_certificates(330000)),
                 "is {size} bytes, more than a signature is (256 KiB)",
                 id="330,000 certificates, 7.5 MiB"),
])
def test_the_signer(made, make, says):
    data = make(made)
    if isinstance(says, tuple):
        found = authenticode.signer(data, SIGNATURE)
        assert (found.subject, found.issuer) == says
    else:
        with pytest.raises(Unreleasable) as refused:
            authenticode.signer(data, SIGNATURE)
        assert str(refused.value).startswith("%s %s" % (SIGNATURE, says.format(size=len(data))))


# How the signer's subject is shown: (the subject, what is shown).
@pytest.mark.parametrize("subject, shown", [
    (name([("550406", der(0x13, b"DE"))], [("55040a", der(0x0C, "Zürich".encode()))]),
     "C=DE, O=Zürich"),
    (name([("55040a", der(0x0C, b"a")), ("550403", der(0x16, b"b"))]), "O=a+CN=b"),
    (name([(SOME_TYPE, der(0x1E, "ü".encode("utf-16-be")))]), "1.2.3.4=ü"),
    (name([("550403", der(0x02, b"\x05"))]), "CN=#020105"),
    (DEEP_SUBJECT, "CN=Throwaway signer, 1.2.3.4=#" + nested(50000).hex()),
], ids=["two names", "two in one", "another type, BMPString", "an integer", "50,000 deep"])
def test_the_signer_s_name(made, subject, shown):
    found = authenticode.signer(reencoded(made["rsa"][1], FIRST_SUBJECT, lambda e: subject),
                                SIGNATURE)
    assert found.subject == shown


def test_the_largest_signature_is_read_in_time(made):
    """Just within the bound, filled with certificates of the signer's
    serial number and another issuer, the signer's last: each looked at
    once."""
    data = filled(made["rsa"][1])
    assert authenticode.LARGEST - 100 < len(data) <= authenticode.LARGEST
    started = time.monotonic()
    assert authenticode.signer(data, SIGNATURE).subject == THE_SIGNER[0]
    assert time.monotonic() - started < 5


@pytest.mark.parametrize("name", ["rsa", "chain", "ec", "other"])
def test_the_digest_is_osslsigncode_s(made, name):
    """Of the signed exe (its certificate table, that table's entry and the
    checksum, which signing rewrites, left out), as osslsigncode computes
    it; and of the exe before it was signed, as its signature holds it."""
    held, calculated = digests(made[name][0])
    assert authenticode.digest(made[name][0], "the exe") == calculated
    if name != "other":
        assert authenticode.digest(made["exe"], "the exe") == held


def pe_offset(exe):
    return int.from_bytes(exe[0x3C:0x40], "little")


@pytest.mark.parametrize("edit, says", [
    (lambda exe: exe[:0x3C], "the exe is not a PE32 image"),
    (lambda exe: exe[:pe_offset(exe) + 24 + 100], "the exe is not a PE32 image"),
    (lambda exe: exe[:pe_offset(exe)] + b"PX" + exe[pe_offset(exe) + 2:],
     "the exe is not a PE32 image"),
    (lambda exe: exe[:pe_offset(exe) + 24] + b"\x0b\x02" + exe[pe_offset(exe) + 26:],
     "the exe is not a PE32 image"),
], ids=["cut before its header", "cut inside its data directories", "no PE signature",
        "a PE32+ image"])
def test_the_digest_refuses(made, edit, says):
    with pytest.raises(Unreleasable, match="^%s$" % says):
        authenticode.digest(edit(made["exe"]), "the exe")


def test_the_digest_of_an_exe_with_bytes_after_its_signature(made):
    with pytest.raises(Unreleasable, match="^the exe's certificate table does not end the file$"):
        authenticode.digest(made["rsa"][0] + bytes(8), "the exe")


@pytest.mark.parametrize("name, signs", [("rsa", True), ("ec", True), ("other", False)])
def test_whether_it_signs_the_exe(made, name, signs):
    found = authenticode.signer(made[name][1], SIGNATURE)
    if signs:
        authenticode.signs(found, SIGNATURE, made["exe"], "the rebuilt exe")
        return
    with pytest.raises(Unreleasable) as refused:
        authenticode.signs(found, SIGNATURE, made["exe"], "the rebuilt exe")
    assert str(refused.value) == (
        "%s does not sign the rebuilt exe: the digest it signs is %s, the rebuilt exe's "
        "Authenticode digest %s" % (SIGNATURE, digests(made["other"][0])[0].hex(),
                                    digests(made["rsa"][0])[0].hex()))


@pytest.mark.parametrize("name", ["rsa", "chain", "ec", "other", "unaligned"])
def test_the_signature_comes_off_and_on_as_osslsigncode_does_it(made, name):
    """Off: what osslsigncode remove-signature writes. On again: the signed
    exe osslsigncode wrote, and what its attach-signature writes."""
    signed, signature = made[name]
    stripped = authenticode.unsigned(signed, "the exe")
    assert stripped == removed(signed)
    assert authenticode.attached(stripped, signature) == signed
    assert authenticode.attached(stripped, signature) == attached(signature, stripped)


def test_a_signature_goes_on_an_exe_not_8_bytes_long_as_osslsigncode_puts_it(made):
    exe, (signed, signature) = made["exe"] + bytes(4), made["unaligned"]
    assert authenticode.attached(exe, signature) == signed
    assert authenticode.attached(exe, signature) == attached(signature, exe)


def table_entry(exe, table, size):
    """exe with its certificate table's entry giving table and size."""
    at = pe_offset(exe) + 24 + 128
    return exe[:at] + table.to_bytes(4, "little") + size.to_bytes(4, "little") + exe[at + 8:]


def test_a_signature_not_on_an_8_byte_boundary_comes_off_as_osslsigncode_takes_it(made):
    """The certificate table four bytes after an exe 8 bytes long, as
    osslsigncode never puts it."""
    stripped, signature = authenticode.unsigned(made["rsa"][0], "the exe"), made["rsa"][1]
    table = len(stripped) + 4
    entry = (8 + len(signature)).to_bytes(4, "little") + b"\x00\x02\x02\x00" + signature
    signed = table_entry(stripped + bytes(4) + entry, table, len(entry))
    assert authenticode.unsigned(signed, "the exe") == removed(signed)


@pytest.mark.parametrize("edit", [
    lambda made: made["exe"],
    lambda made: table_entry(made["rsa"][0], 0x40, len(made["rsa"][0]) - 0x40),
    lambda made: table_entry(made["exe"], len(made["exe"]), 0),
], ids=["unsigned", "a certificate table among the headers", "a certificate table of no size"])
def test_an_exe_that_carries_no_signature_keeps_it(made, edit):
    with pytest.raises(Unreleasable, match="^the exe carries no signature$"):
        authenticode.unsigned(edit(made), "the exe")
