#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Checks the built executable itself, with Debian's python3-pefile.

usage: pecheck.py PROGRAM.exe
       pecheck.py --manifest-only MANIFEST.xml   (checks a manifest file alone)
Exit status 0 when all is right; 1 with one line per problem.
"""
import argparse
import sys
import xml.etree.ElementTree as ET

import pefile

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
# The only elements the manifest may hold, each with the only child allowed.
MANIFEST_PATH = [ASM_V1 + "assembly", ASM_V3 + "trustInfo", ASM_V3 + "security",
                 ASM_V3 + "requestedPrivileges", ASM_V3 + "requestedExecutionLevel"]
# Every function the exe imports, by DLL: the tool's own calls and those of
# MinGW-w64's start-up code and C runtime glue, as reviewed. A toolchain or
# flag change that adds, drops or swaps one (MinGW's own printf in place of
# msvcrt's wprintf, say) must be looked at before it ships.
IMPORTS = {
    "kernel32.dll": {
        "DeleteCriticalSection", "EnterCriticalSection", "FreeLibrary", "GetLastError",
        "GetModuleHandleA", "GetProcAddress", "GetStartupInfoA", "GetVersionExW",
        "InitializeCriticalSection", "LeaveCriticalSection", "LoadLibraryA",
        "SetUnhandledExceptionFilter", "Sleep", "TlsGetValue", "VirtualProtect", "VirtualQuery",
    },
    "msvcrt.dll": {
        "__getmainargs", "__initenv", "__p__acmdln", "__p__commode", "__p__fmode",
        "__set_app_type", "__setusermatherr", "_amsg_exit", "_cexit", "_initterm", "_iob",
        "_onexit", "abort", "calloc", "exit", "fprintf", "free", "fwrite", "malloc", "memcpy",
        "signal", "strlen", "strncmp", "vfprintf", "wprintf",
    },
}
# The newest Windows version the header may ask for: Windows XP. The version
# warning is for systems older than Windows 7, so the exe must load there to
# print it.
OLDEST_LOADER = (5, 1)


def manifest_problems(data):
    """Everything in the manifest beyond the request to run as the invoker."""
    try:
        node = ET.fromstring(data)
    except ET.ParseError as error:
        return ["manifest is not XML: %s" % error]
    problems = []
    # ElementTree writes each tag with its namespace, so comparing tags
    # checks the namespaces too.
    if node.tag == MANIFEST_PATH[0] and node.attrib != {"manifestVersion": "1.0"}:
        problems.append("<assembly> has %r, want manifestVersion 1.0 alone" % node.attrib)
    for tag in MANIFEST_PATH:
        if node.tag != tag:
            problems.append("manifest has <%s> where <%s> belongs" % (node.tag, tag))
            return problems
        children = list(node)
        if tag == MANIFEST_PATH[-1]:
            if children:
                problems.append("requestedExecutionLevel has children")
            break
        if len(children) != 1:
            problems.append("<%s> holds %s" % (tag, [c.tag for c in children] or "nothing"))
            return problems
        node = children[0]
    want = {"level": "asInvoker", "uiAccess": "false"}
    if node.attrib != want:
        problems.append("requestedExecutionLevel is %r, want %r" % (node.attrib, want))
    return problems


def resources(pe):
    """Every resource as (type, id, data)."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return []
    found = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                found.append((kind.id, name.id, data))
    return found


def exe_problems(path):
    pe = pefile.PE(path)
    problems = []
    if (pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"] or
            pe.OPTIONAL_HEADER.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE):
        problems.append("not a 32-bit i386 executable")
    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]:
        problems.append("not a console program")
    if pe.FILE_HEADER.TimeDateStamp != 0:
        problems.append("a timestamp in the header makes builds differ")

    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    for name in ("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"):
        if not flags & pefile.DLL_CHARACTERISTICS[name]:
            problems.append(name + " not set")
    if pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]:
        problems.append("relocations stripped: the loader cannot move the image")
    for section in pe.sections:
        if section.IMAGE_SCN_MEM_WRITE and section.IMAGE_SCN_MEM_EXECUTE:
            problems.append("section %s is writable and executable" % section.Name.rstrip(b"\0"))

    header = pe.OPTIONAL_HEADER
    for what, version in (
            ("subsystem", (header.MajorSubsystemVersion, header.MinorSubsystemVersion)),
            ("operating system", (header.MajorOperatingSystemVersion,
                                  header.MinorOperatingSystemVersion))):
        if version > OLDEST_LOADER:
            problems.append("the header's %s version is %d.%d; Windows %d.%d would not load it"
                            % ((what,) + version + OLDEST_LOADER))

    # Imported by name only; an import by ordinal has no name and shows as None.
    imports = {entry.dll.decode().lower(): {i.name.decode() if i.name else None
                                            for i in entry.imports}
               for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    if set(imports) != set(IMPORTS):
        problems.append("imports from %s, want exactly %s" % (sorted(imports), sorted(IMPORTS)))
    for dll in sorted(set(imports) & set(IMPORTS)):
        for name in sorted(imports[dll] - IMPORTS[dll], key=str):
            problems.append("imports %s from %s, which is not in the reviewed list" % (name, dll))
        for name in sorted(IMPORTS[dll] - imports[dll]):
            problems.append("no longer imports %s from %s" % (name, dll))
    raw = pe.__data__[:]
    # osslsigncode remove-signature gives back the very bytes that were
    # signed only where the header's checksum is the file's and the file's
    # length a multiple of 8: the signature goes on an 8-byte boundary.
    if pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
        problems.append("the header's PE checksum is 0x%X, the file's 0x%X"
                        % (pe.OPTIONAL_HEADER.CheckSum, pe.generate_checksum()))
    if len(raw) % 8:
        problems.append("%d bytes long, not a multiple of 8" % len(raw))
    for text in (b"ntdll.dll\0", b"NtQuerySystemInformation\0"):
        if text not in raw:
            problems.append("narrow string %r missing" % text)

    # The manifest and nothing else: no version block, icon or string table.
    found = resources(pe)
    if [(kind, name) for kind, name, _ in found] != [(pefile.RESOURCE_TYPE["RT_MANIFEST"], 1)]:
        problems.append("want one resource, the manifest (type 24, id 1); found %s"
                        % [(kind, name) for kind, name, _ in found])
    for _, _, data in found[:1]:
        problems += manifest_problems(data)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifest-only", action="store_true")
    parser.add_argument("path")
    args = parser.parse_args()
    if args.manifest_only:
        with open(args.path, "rb") as f:
            problems = manifest_problems(f.read())
    else:
        problems = exe_problems(args.path)
    for problem in problems:
        print("%s: %s" % (args.path, problem))
    if not problems:
        print("%s: all is right" % args.path)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
