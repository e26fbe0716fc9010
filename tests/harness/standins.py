# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""What the harness's stand-ins for a machine's commands share."""
import os


def machine_without(folder, names):
    """folder, holding a link to every program of the machine's but names:
    a PATH on which those are missing."""
    folder.mkdir()
    for directory in ("/usr/sbin", "/usr/bin"):
        for name in os.listdir(directory):
            if name not in names and not (folder / name).exists():
                os.symlink(os.path.join(directory, name), folder / name)
    return folder
