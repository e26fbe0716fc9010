# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The tool over a platform whose answers each case chooses (--program is
varkelin-scenario): the whole of standard output, byte for byte, and the
exit status."""
import os

import pytest

from expected import BANNER, ERROR, WARNING, encode, report
from running import assert_ends_as_the_tool_does, run

DISTINCT = (0x00000001, 0x0000ABCD, 0x12345678, 0xFEDCBA98)
DISTINCT_ENV = ",".join("%x" % v for v in DISTINCT)


# (platform answers, arguments, whether the warning is due, expected
# counters or None for the error line)
@pytest.mark.parametrize("answers, arguments, warned, counters", [
    pytest.param({"VERSION": "6.1.7100"}, [], False, (0, 0, 0, 0), id="6.1 build 7100: no warning"),
    pytest.param({"VERSION": "6.1.7099"}, [], True, (0, 0, 0, 0), id="6.1 build 7099: warning"),
    pytest.param({"VERSION": "6.0.9999"}, [], True, (0, 0, 0, 0),
                 id="6.0 with a high build: warning"),
    pytest.param({"VERSION": "7.0.20000"}, [], True, (0, 0, 0, 0), id="7.0: minor 0 warns"),
    pytest.param({"VERSION": "6.2.7100"}, [], False, (0, 0, 0, 0), id="6.2 build 7100: no warning"),
    pytest.param({"VERSION": "5.1.2600"}, [], True, (0, 0, 0, 0), id="5.1: warning"),
    pytest.param({"VERSION": "fail"}, [], True, (0, 0, 0, 0), id="failed version query: warning"),
    pytest.param({"VERSION": "6.1.7601", "COUNTERS": DISTINCT_ENV}, [], False, DISTINCT,
                 id="four distinct counters in field order, upper case"),
    pytest.param({"VERSION": "6.1.7601", "COUNTERS": "ffffffff,ffffffff,ffffffff,ffffffff"}, [],
                 False, (0xFFFFFFFF,) * 4, id="largest counters"),
    pytest.param({"VERSION": "6.1.7601", "STATUS": "1", "COUNTERS": DISTINCT_ENV}, [], False,
                 None, id="positive status fails"),
    pytest.param({"VERSION": "6.1.7601", "STATUS": "c0000001", "COUNTERS": DISTINCT_ENV}, [],
                 False, None, id="negative status fails"),
    pytest.param({"VERSION": "6.1.7601", "STATUS": "80000000"}, [], False, None,
                 id="largest negative status fails"),
    pytest.param({"VERSION": "6.1.7601", "MODULE": "missing"}, [], False, None,
                 id="ntdll.dll missing"),
    pytest.param({"VERSION": "6.1.7601", "EXPORT": "missing"}, [], False, None,
                 id="export missing"),
    pytest.param({"VERSION": "6.0.6002", "STATUS": "c0000003"}, [], True, None,
                 id="warning then error"),
    pytest.param({"VERSION": "6.1.7601", "COUNTERS": DISTINCT_ENV},
                 ["/?", "-h", "--help", "%s%n%x", ""] + ["x"] * 200, False, DISTINCT,
                 id="arguments change nothing"),
])
def test_scenario(command, line_end, answers, arguments, warned, counters):
    base = {k: v for k, v in os.environ.items() if not k.startswith("VARKELIN_")}
    env = dict(base, **{"VARKELIN_" + k: v for k, v in answers.items()})
    result = run(command + arguments, env=env)
    text = BANNER + (WARNING if warned else "") + (ERROR if counters is None else report(counters))
    assert result.stdout == encode(text, line_end)
    assert_ends_as_the_tool_does(result)
