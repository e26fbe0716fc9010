# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release zip. Its bytes depend only on the files' contents: every
entry has the same timestamp (in UTC), the same permissions and no extra
fields, and entries are stored, not compressed, so that no zlib version can
change the output."""
import os
import time
import zipfile

from . import Unreleasable, shown
from .facts import LARGEST

EARLIEST = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def write(path, files, seconds):
    """The zip at path holding the files by their base names, in order, each
    dated seconds (since 1970, no earlier than EARLIEST)."""
    # Zip times are wall-clock times without a zone; taking them in UTC keeps
    # them the same whatever TZ the archive is made under.
    when = time.gmtime(seconds)[:6]
    with zipfile.ZipFile(path, "w") as z:
        for name in files:
            entry = zipfile.ZipInfo(os.path.basename(name), date_time=when)
            # writestr takes the compression from the entry, not the archive.
            entry.compress_type = zipfile.ZIP_STORED
            entry.create_system = 3  # Unix, so that the permissions below apply
            entry.external_attr = 0o100644 << 16
            with open(name, "rb") as f:
                z.writestr(entry, f.read())


def read(path, names):
    """The entries of the zip at path, {name: bytes}, which must be exactly
    names, each once, at the zip's root, stored and no larger than LARGEST:
    what the release writes. Raises Unreleasable for anything else."""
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
