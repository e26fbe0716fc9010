# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release zip. Its bytes depend only on the files' contents: every
entry has the same timestamp (in UTC), the same permissions and no extra
fields, and entries are stored, not compressed, so that no zlib version can
change the output."""
import os
import time
import zipfile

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
