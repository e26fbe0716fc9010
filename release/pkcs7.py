# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release's detached signature, varkelin.exe.p7s, and the one an exe
carries: an Authenticode DER PKCS#7 SignedData. Read here, with no library,
only as far as telling whether bytes are one and who signed them: the
elements on the way to the signer's certificate, each length in the one
form DER writes, the whole file exactly one ContentInfo. Whether the
signature holds, and whether its signer deserves trust, this does not
judge."""
from . import Unreleasable

SEQUENCE, SET, INTEGER, OID, CONTEXT_0 = 0x30, 0x31, 0x02, 0x06, 0xA0
# The contents of the two object identifiers a signature names: signedData
# (1.2.840.113549.1.7.2), and Authenticode's SpcIndirectDataContent
# (1.3.6.1.4.1.311.2.1.4), what it signs.
SIGNED_DATA = bytes.fromhex("2a864886f70d010702")
INDIRECT_DATA = bytes.fromhex("2b060104018237020104")
# A name's attributes as certificates commonly give them, and how their
# values are encoded (UTF8String, PrintableString, IA5String, T61String,
# BMPString, UniversalString).
ATTRIBUTES = {"2.5.4.3": "CN", "2.5.4.5": "serialNumber", "2.5.4.6": "C", "2.5.4.7": "L",
              "2.5.4.8": "ST", "2.5.4.9": "street", "2.5.4.10": "O", "2.5.4.11": "OU",
              "2.5.4.15": "businessCategory", "2.5.4.17": "postalCode",
              "2.5.4.97": "organizationIdentifier", "1.2.840.113549.1.9.1": "emailAddress",
              "1.3.6.1.4.1.311.60.2.1.2": "jurisdictionST",
              "1.3.6.1.4.1.311.60.2.1.3": "jurisdictionC"}
STRINGS = {0x0C: "utf-8", 0x13: "ascii", 0x16: "ascii", 0x14: "latin-1", 0x1E: "utf-16-be",
           0x1C: "utf-32-be"}


class Malformed(Exception):
    """What in the bytes no DER SignedData of Authenticode has."""


class Element:
    """A DER element of data: its tag, and where it, and its content,
    begin and end."""

    def __init__(self, data, tag, start, content, end):
        self.data, self.tag, self.start, self.content, self.end = data, tag, start, content, end

    def encoded(self):
        return self.data[self.start:self.end]

    def value(self):
        return self.data[self.content:self.end]


def element(data, at, end):
    """The element at data[at:], which must end by end."""
    if end - at < 2:
        raise Malformed("it ends inside an element's tag and length")
    tag, first = data[at], data[at + 1]
    if tag & 0x1F == 0x1F:
        raise Malformed("a tag of more than one byte at offset %d" % at)
    content = at + 2
    length = first
    if first & 0x80:
        count = first & 0x7F
        if end - content < count:
            raise Malformed("it ends inside an element's length")
        length = int.from_bytes(data[content:content + count], "big")
        # One the short form holds (the indefinite form, of no bytes, among
        # them), or with a leading zero. One of many bytes is longer than
        # any file, and refused below.
        if length < 0x80 or data[content] == 0:
            raise Malformed("a length at offset %d that is not in DER's one form" % at)
        content += count
    if length > end - content:
        raise Malformed("an element at offset %d longer than what holds it" % at)
    return Element(data, tag, at, content, content + length)


def children(parent):
    """The elements that fill parent's content."""
    found, at = [], parent.content
    while at < parent.end:
        found.append(element(parent.data, at, parent.end))
        at = found[-1].end
    return found


def expect(elements, index, tag, what):
    """elements[index], which must be there with the tag."""
    if index >= len(elements) or elements[index].tag != tag:
        raise Malformed("it has no %s where one belongs" % what)
    return elements[index]


def dotted(content):
    """An object identifier's content as its dotted numbers."""
    numbers, value = [], 0
    for byte in content:
        value = value << 7 | byte & 0x7F
        if not byte & 0x80:
            numbers.append(value)
            value = 0
    if not numbers:
        return ""
    first = min(numbers[0] // 40, 2)
    return ".".join(str(n) for n in [first, numbers[0] - 40 * first] + numbers[1:])


def name(found):
    """A certificate's Name, a sequence of sets of (type, value) pairs, as
    TYPE=value in the order it holds them. Only shown, so only read."""
    parts = []
    for relative in children(found):
        pairs = [children(pair) for pair in children(relative)]
        parts.append("+".join("%s=%s" % (attribute(pair[0]), text(pair[-1]))
                              for pair in pairs if pair))
    return ", ".join(parts)


def attribute(kind):
    oid = dotted(kind.value())
    return ATTRIBUTES.get(oid, oid)


def text(value):
    """A name's value as text; one of no string type, in hex."""
    if value.tag in STRINGS:
        return value.value().decode(STRINGS[value.tag], errors="replace")
    return "#" + value.value().hex()


def signer(data, what):
    """The subject and issuer of the certificate that signed data, a
    signature's bytes. Raises Unreleasable where data is not one DER PKCS#7
    SignedData of Authenticode carrying its signer's certificate. what
    names the bytes in the refusal."""
    try:
        return read_signer(data)
    except Malformed as why:
        raise Unreleasable("%s is not a DER PKCS#7 SignedData, as a release's signature is: %s"
                           % (what, why)) from None


def read_signer(data):
    top = element(data, 0, len(data))
    if top.end != len(data):
        raise Malformed("%d bytes follow its end" % (len(data) - top.end))
    info = children(expect([top], 0, SEQUENCE, "ContentInfo"))
    if expect(info, 0, OID, "content type").value() != SIGNED_DATA:
        raise Malformed("its content is not signedData")
    content = expect(info, 1, CONTEXT_0, "content")
    # version, digestAlgorithms, encapContentInfo, [0] certificates,
    # [1] crls (none in a signature of an exe), signerInfos.
    signed = children(expect(children(content), 0, SEQUENCE, "SignedData"))
    encapsulated = children(expect(signed, 2, SEQUENCE, "encapsulated content"))
    if expect(encapsulated, 0, OID, "encapsulated content type").value() != INDIRECT_DATA:
        raise Malformed("what it signs is not Authenticode's SpcIndirectDataContent")
    certificates = children(expect(signed, 3, CONTEXT_0, "certificates"))
    signers = children(expect(signed[-1:], 0, SET, "signer infos"))
    if len(signers) != 1:
        raise Malformed("it has %d signers, where Authenticode has one" % len(signers))
    identity = children(expect(children(expect(signers, 0, SEQUENCE, "signer info")), 1,
                               SEQUENCE, "signer's issuer and serial number"))
    issuer = expect(identity, 0, SEQUENCE, "signer's issuer")
    serial = expect(identity, 1, INTEGER, "signer's serial number")
    for certificate in certificates:
        fields = children(expect(children(expect([certificate], 0, SEQUENCE, "certificate")), 0,
                                 SEQUENCE, "certificate's content"))
        at = 1 if fields[:1] and fields[0].tag == CONTEXT_0 else 0  # its version, where given
        if (expect(fields, at, INTEGER, "certificate's serial number").encoded() ==
                serial.encoded() and
                expect(fields, at + 2, SEQUENCE, "certificate's issuer").encoded() ==
                issuer.encoded()):
            return name(expect(fields, at + 4, SEQUENCE, "certificate's subject")), name(issuer)
    raise Malformed("it does not carry its signer's certificate")
