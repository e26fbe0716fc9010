# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release's Authenticode signature (varkelin.exe.p7s, and the one the
exe carries): a PKCS#7 SignedData, read with asn1crypto and its signer's
signature checked with cryptography. A signature signs an exe only where
all three hold:

(a) the digest its SpcIndirectDataContent holds is the exe's Authenticode
    digest (digest() below);
(b) its signed attributes' messageDigest is the hash of that
    SpcIndirectDataContent;
(c) its signer's signature over the signed attributes verifies with the
    public key of the certificate the signer names (by issuer and serial
    number), found among the certificates it carries.

A signed exe is an unsigned one with its signature attached: unsigned()
takes it off, and attached() puts it on, each as osslsigncode does.

Anything else a signature holds is not read here. The callers compare the
bytes whole with what osslsigncode writes, which is DER, so a signature
that reads here is not thereby one a release holds. Whether the signer
deserves trust (its chain, its authority) this does not judge either: that
is the user's call.

A release's signature is some 2 KB, and one with its signer's chain and a
timestamp a few times that: LARGEST leaves room to spare. A larger one is
refused unread; the rest is read in one pass, each certificate looked at
once, as far as its serial number and issuer."""
import hashlib
import struct

from asn1crypto import algos, cms, core
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

from . import Unreleasable, shown, signing

LARGEST = 256 * 1024
# SpcIndirectDataContent (1.3.6.1.4.1.311.2.1.4), what an Authenticode
# signature signs.
INDIRECT_DATA = "1.3.6.1.4.1.311.2.1.4"
# A name's attributes as certificates commonly give them.
ATTRIBUTES = {"2.5.4.3": "CN", "2.5.4.5": "serialNumber", "2.5.4.6": "C", "2.5.4.7": "L",
              "2.5.4.8": "ST", "2.5.4.9": "street", "2.5.4.10": "O", "2.5.4.11": "OU",
              "2.5.4.15": "businessCategory", "2.5.4.17": "postalCode",
              "2.5.4.97": "organizationIdentifier", "1.2.840.113549.1.9.1": "emailAddress",
              "1.3.6.1.4.1.311.60.2.1.2": "jurisdictionST",
              "1.3.6.1.4.1.311.60.2.1.3": "jurisdictionC"}
STRINGS = (core.UTF8String, core.PrintableString, core.IA5String, core.TeletexString,
           core.BMPString, core.UniversalString)
# How the signer's key signs, by the signature algorithm the signer states:
# the key's type, and its check of a signature over SHA-256.
VERIFIERS = {
    "rsassa_pkcs1v15": (rsa.RSAPublicKey, lambda key, signature, data: key.verify(
        signature, data, padding.PKCS1v15(), hashes.SHA256())),
    "ecdsa": (ec.EllipticCurvePublicKey, lambda key, signature, data: key.verify(
        signature, data, ec.ECDSA(hashes.SHA256()))),
}


class SpcAttributeTypeAndOptionalValue(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", SpcAttributeTypeAndOptionalValue), ("message_digest", algos.DigestInfo)]


# A Name read with every value left as it is, to be shown, not judged.
class Pair(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any)]


class Relative(core.SetOf):
    _child_spec = Pair


class Names(core.SequenceOf):
    _child_spec = Relative


class Signature:
    """A signature whose signer's signature holds ((b) and (c)): who signed
    it, and the Authenticode digest of the exe it signs."""

    def __init__(self, subject, issuer, digest):
        self.subject, self.issuer, self.digest = subject, issuer, digest


class Refused(Exception):
    """What in a signature no release's signature has, or which of the
    checks fails."""


def signer(data, what):
    """data, a signature's bytes, read, and its signer's signature checked:
    (b) and (c). Raises Unreleasable, saying what fails; what names the
    bytes."""
    if len(data) > LARGEST:
        raise Unreleasable("%s is %d bytes, more than a signature is (%d KiB)"
                           % (what, len(data), LARGEST // 1024))
    try:
        return read(data)
    except Refused as why:
        raise Unreleasable("%s %s" % (what, why)) from None
    except ValueError as error:
        # What asn1crypto says of bytes it cannot read as what they should
        # be.
        raise Unreleasable("%s cannot be read as a release's signature: %s"
                           % (what, shown(str(error).split("\n")[0]))) from None


def read(data):
    info = cms.ContentInfo.load(data, strict=True)
    # asn1crypto gives a Void for an optional element that is not there.
    signed = info["content"]
    if info["content_type"].native != "signed_data" or isinstance(signed, core.Void):
        raise Refused("is not a PKCS#7 SignedData, as a release's signature is")
    content = signed["encap_content_info"]
    if content["content_type"].dotted != INDIRECT_DATA or isinstance(content["content"],
                                                                     core.Void):
        raise Refused("does not sign Authenticode's SpcIndirectDataContent, as a release's "
                      "signature does")
    indirect = content["content"].parse(SpcIndirectDataContent)
    signers = signed["signer_infos"]
    if len(signers) != 1:
        raise Refused("has %d signers, where Authenticode has one" % len(signers))
    info = signers[0]
    if info["digest_algorithm"]["algorithm"].native != "sha256" or \
            indirect["message_digest"]["digest_algorithm"]["algorithm"].native != "sha256":
        raise Refused("is not a SHA-256 signature, as a release's is")
    attributes = info["signed_attrs"]
    digests = [value for attribute in attributes if attribute["type"].native == "message_digest"
               for value in attribute["values"]]
    if len(digests) != 1:
        raise Refused("gives %d messageDigest values among its signed attributes, where "
                      "Authenticode gives one" % len(digests))
    if digests[0].native != hashlib.sha256(indirect.contents).digest():
        raise Refused("does not sign what it holds: its signed attributes' messageDigest is "
                      "not the hash of its SpcIndirectDataContent")
    if info["sid"].name != "issuer_and_serial_number":
        raise Refused("names its signer otherwise than by issuer and serial number, as "
                      "Authenticode does")
    wanted = info["sid"].chosen
    issuer, serial = wanted["issuer"].dump(), wanted["serial_number"].contents
    # Each certificate is looked at once, as far as its serial number and
    # issuer; the first of the signer's is the one.
    certificate = next((fields for fields in (choice.chosen["tbs_certificate"]
                                              for choice in signed["certificates"]
                                              if choice.name == "certificate")
                        if fields["serial_number"].contents == serial and
                        fields["issuer"].dump() == issuer), None)
    if certificate is None:
        raise Refused("does not carry its signer's certificate")
    algorithm = info["signature_algorithm"].signature_algo
    if algorithm not in VERIFIERS:
        raise Refused("is signed with %s, where a release's signature is RSA or ECDSA"
                      % algorithm)
    kind, verify = VERIFIERS[algorithm]
    try:
        key = serialization.load_der_public_key(certificate["subject_public_key_info"].dump())
    except ValueError:
        raise Refused("names a certificate whose key cryptography cannot load") from None
    # What is signed is the attributes' DER as a SET OF, the tag [0] they
    # carry in the SignerInfo aside.
    try:
        if not isinstance(key, kind):
            raise InvalidSignature
        verify(key, info["signature"].native, b"\x31" + attributes.dump()[1:])
    except InvalidSignature:
        raise Refused("is not signed by the certificate it names: its signer's signature "
                      "over its signed attributes does not verify with that certificate's "
                      "key") from None
    return Signature(name(certificate["subject"]), name(wanted["issuer"]),
                     indirect["message_digest"]["digest"].native)


def name(found):
    """A certificate's Name as TYPE=value, in the order it holds them. Only
    shown, so only read: a value that is no string is shown in hex."""
    parts = []
    for relative in Names.load(found.dump(), strict=True):
        parts.append("+".join("%s=%s" % (ATTRIBUTES.get(pair["type"].dotted, pair["type"].dotted),
                                         text(pair["value"])) for pair in relative))
    return ", ".join(parts)


def text(value):
    parsed = value.parse()
    if isinstance(parsed, STRINGS):
        return parsed.native
    return "#" + value.dump().hex()


def layout(exe, what):
    """Where the PE32 image in exe holds its checksum and its certificate
    table's entry, and that entry: (checksum, entry, table, size). The
    table, where there is one, must end the file, as a signature's does.
    what names the exe in a refusal."""
    try:
        header, = struct.unpack_from("<I", exe, 0x3C)
        optional = header + 24
        magic, = struct.unpack_from("<H", exe, optional)
        entry = optional + 96 + 4 * 8
        table, size = struct.unpack_from("<II", exe, entry)
    except struct.error:
        magic = None
    if magic != 0x10B or exe[header:header + 4] != b"PE\0\0":
        raise Unreleasable("%s is not a PE32 image" % what)
    if size and table + size != len(exe):
        raise Unreleasable("%s's certificate table does not end the file" % what)
    return optional + 64, entry, table, size


def digest(exe, what):
    """The Authenticode digest (SHA-256) of the PE32 image in exe: the whole
    file but the header's checksum, the certificate table's entry among the
    data directories, and the certificate table itself, which must end the
    file. what names the exe in a refusal."""
    checksum, entry, table, size = layout(exe, what)
    return hashlib.sha256(exe[:checksum] + exe[checksum + 4:entry] +
                          exe[entry + 8:table if size else len(exe)]).digest()


def with_checksum(data, checksum):
    """data (a bytearray) with its header's checksum field made the file's;
    as bytes."""
    struct.pack_into("<I", data, checksum, signing.checksum(data)[0])
    return bytes(data)


def unsigned(exe, what):
    """The signed exe in exe without its signature, as osslsigncode
    remove-signature writes it: cut where its certificate table begins,
    padded with zeros to 8 bytes, the table's entry emptied and the
    header's checksum made the file's. what names the exe in a refusal."""
    checksum, entry, table, size = layout(exe, what)
    # A table among the headers is none that signing writes.
    if not size or table < entry + 8:
        raise Unreleasable("%s carries no signature" % what)
    stripped = bytearray(exe[:table])
    stripped += bytes(-len(stripped) % 8)
    struct.pack_into("<II", stripped, entry, 0, 0)
    return with_checksum(stripped, checksum)


def attached(exe, signature):
    """The signature (DER) attached to exe, an unsigned PE32 image, as
    osslsigncode attach-signature writes it: the exe padded with zeros to
    8 bytes, then one WIN_CERTIFICATE (its length, revision 2.0, type PKCS
    SignedData) holding the signature, padded to 8 bytes too, the table's
    entry naming it, and the header's checksum made the file's."""
    checksum, entry, _, _ = layout(exe, "the exe the signature is attached to")
    signed = bytearray(exe) + bytes(-len(exe) % 8)
    table = len(signed)
    padded = signature + bytes(-len(signature) % 8)
    signed += struct.pack("<IHH", 8 + len(padded), 0x0200, 0x0002) + padded
    struct.pack_into("<II", signed, entry, table, 8 + len(padded))
    return with_checksum(signed, checksum)


def signs(signature, what, exe, exe_what):
    """(a): Unreleasable unless signature, a Signature (what names it),
    signs exe (exe_what names that)."""
    found = digest(exe, exe_what)
    if signature.digest != found:
        raise Unreleasable("%s does not sign %s: the digest it signs is %s, %s's Authenticode "
                           "digest %s" % (what, exe_what, signature.digest.hex(), exe_what,
                                          found.hex()))

