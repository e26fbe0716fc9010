# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release zip. Its bytes depend only on the files' contents: every
entry has the same timestamp (in UTC), the same permissions and no extra
fields, and entries are stored, not compressed, so that no zlib version can
change the output."""
import io
import os
import time
import zipfile

from . import Unreleasable, shown
from .facts import LARGEST
from .sums import first_difference

EARLIEST = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def write(path, files, seconds):
    """The zip at path holding the files by their base names, in order, each
    dated seconds (since 1970, no earlier than EARLIEST)."""
    entries = []
    for name in files:
        with open(name, "rb") as f:
            entries.append((os.path.basename(name), f.read()))
    zipped(path, entries, seconds)


def zipped(target, entries, seconds):
    """The zip written to target (a path or a file) holding entries, [(name,
    bytes)], in order, each dated seconds."""
    # Zip times are wall-clock times without a zone; taking them in UTC keeps
    # them the same whatever TZ the archive is made under.
    when = time.gmtime(seconds)[:6]
    with zipfile.ZipFile(target, "w") as z:
        for name, data in entries:
            entry = zipfile.ZipInfo(name, date_time=when)
            # writestr takes the compression from the entry, not the archive.
            entry.compress_type = zipfile.ZIP_STORED
            entry.create_system = 3  # Unix, so that the permissions below apply
            entry.external_attr = 0o100644 << 16
            z.writestr(entry, data)


def check(path, names, seconds):
    """The entries of the zip at path, {name: bytes}, where it is byte for
    byte the zip write() makes of them, in the order of names, dated seconds
    (the build record's Time): no link, no extra field, no comment, nothing
    before it. Raises Unreleasable for any other."""
    data = read(path, names)
    made = io.BytesIO()
    zipped(made, [(name, data[name]) for name in names], seconds)
    with open(path, "rb") as f:
        found = f.read(LARGEST + 1)
    if found != made.getvalue():
        raise Unreleasable("%s is not the zip the release writes of its entries at the build "
                           "record's Time: the two part at byte %d"
                           % (os.path.basename(path), first_difference(found,
                                                                       made.getvalue())))
    return data


def read(path, names):
    """The entries of the zip at path, {name: bytes}, which must be exactly
    names, each once, at the zip's root, stored, not encrypted and no larger
    than LARGEST: what the release writes. Raises Unreleasable for anything else."""
    try:
        with zipfile.ZipFile(path) as z:
            entries = z.infolist()
            found = [entry.filename for entry in entries]
            if sorted(found) != sorted(names):
                raise Unreleasable("%s holds %s, not %s" % (
                    os.path.basename(path), ", ".join(shown(n) for n in found) or "nothing",
                    ", ".join(names)))
            data = {}
            for entry in entries:
                if entry.compress_type != zipfile.ZIP_STORED or entry.file_size > LARGEST:
                    raise Unreleasable("%s in %s is compressed or larger than any release file"
                                       % (entry.filename, os.path.basename(path)))
                if entry.flag_bits & 0x1:
                    raise Unreleasable("%s in %s is encrypted, as no release's is"
                                       % (entry.filename, os.path.basename(path)))
                with z.open(entry) as f:
                    data[entry.filename] = f.read(LARGEST + 1)
                if len(data[entry.filename]) > LARGEST:
                    raise Unreleasable("%s in %s is larger than any release file"
                                       % (entry.filename, os.path.basename(path)))
            return data
    except (zipfile.BadZipFile, zipfile.LargeZipFile, EOFError, ValueError,
            NotImplementedError) as error:
        raise Unreleasable("%s is not a zip the release writes: %s"
                           % (os.path.basename(path), shown(str(error)))) from None
    except OSError as error:
        # A directory whose offsets lead before the file's start, say: the
        # seek there fails.
        raise Unreleasable("%s is not a zip the release writes: reading it as one fails (%s)"
                           % (os.path.basename(path),
                              shown(error.strerror or str(error)))) from None
