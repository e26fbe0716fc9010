#!/usr/bin/env python3
"""Makes the release archive: release.py OUT_DIR ZIP_NAME FILE...

Writes OUT_DIR/ZIP_NAME holding the FILEs (by their base names, in the
order given), a copy of the first FILE beside it, and OUT_DIR/SHA256SUMS
covering the archive and that copy, in the form `sha256sum -c` reads.

The archive's bytes depend only on the files' contents: every entry has the
same timestamp (SOURCE_DATE_EPOCH if set, else the time of the source's last
commit, in UTC), the same permissions and no extra fields, and entries are
stored, not compressed, so that no zlib version can change the output. With
neither time to be had it stops rather than guess one: a guessed time would
give other bytes, and a download that fails its check.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time
import zipfile

EARLIEST = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def timestamp(source_dir):
    """Seconds since 1970 (UTC) for every entry; exits when there are none."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        try:
            return int(os.environ["SOURCE_DATE_EPOCH"])
        except ValueError:
            sys.exit("release.py: SOURCE_DATE_EPOCH=%r is not a number of seconds"
                     % os.environ["SOURCE_DATE_EPOCH"])
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        sys.exit("release.py: cannot tell the time of the last commit of %s (is it a git "
                 "checkout, with git installed?); set SOURCE_DATE_EPOCH to that time" % source_dir)


def main():
    out_dir, zip_name, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    # Zip times are wall-clock times without a zone; taking them in UTC keeps
    # them the same whatever TZ the archive is made under. A zip cannot hold a
    # time before 1980.
    when = time.gmtime(max(timestamp(source_dir), EARLIEST))[:6]
    os.makedirs(out_dir, exist_ok=True)
    archive = os.path.join(out_dir, zip_name)
    with zipfile.ZipFile(archive + ".tmp", "w") as z:
        for path in files:
            entry = zipfile.ZipInfo(os.path.basename(path), date_time=when)
            # writestr takes the compression from the entry, not the archive.
            entry.compress_type = zipfile.ZIP_STORED
            entry.create_system = 3  # Unix, so that the permissions below apply
            entry.external_attr = 0o100644 << 16
            with open(path, "rb") as f:
                z.writestr(entry, f.read())
    os.replace(archive + ".tmp", archive)
    program = os.path.join(out_dir, os.path.basename(files[0]))
    shutil.copyfile(files[0], program)

    with open(os.path.join(out_dir, "SHA256SUMS"), "w") as sums:
        for path in (archive, program):
            with open(path, "rb") as f:
                sums.write("%s  %s\n" % (hashlib.sha256(f.read()).hexdigest(),
                                         os.path.basename(path)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
