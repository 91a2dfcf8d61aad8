#!/usr/bin/python3
"""Runs the warehouse's outside tests (every *_test.py here, or the modules/tests named on the
command line) and writes one JUnit report, one <testcase> line per test, in the form
scripts/test counts: status="run" for a pass, "fail" with a <failure> for a failure or error.

    tests/server/browser/run.py REPORT.xml [unittest names...]
"""

import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import time
import traceback
import unittest
from pathlib import Path
from xml.sax.saxutils import quoteattr

HERE = Path(__file__).resolve().parent


class RecordingResult(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases = []  # (class name, test name, seconds, failure text or None)
        self._started = {}

    def startTest(self, test):
        self._started[test.id()] = time.monotonic()
        super().startTest(test)

    def _record(self, test, failure):
        seconds = time.monotonic() - self._started.get(test.id(), time.monotonic())
        parts = test.id().rsplit(".", 1)
        self.cases.append((parts[0], parts[-1], seconds, failure))

    def addSuccess(self, test):
        super().addSuccess(test)
        self._record(test, None)

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._record(test, "".join(traceback.format_exception(*err)))

    def addError(self, test, err):
        super().addError(test, err)
        # An error in setUpClass arrives with a placeholder instead of a test: still one failure.
        if isinstance(test, unittest.TestCase):
            self._record(test, "".join(traceback.format_exception(*err)))
        else:
            self.cases.append((str(test), "setup", 0.0, "".join(traceback.format_exception(*err))))

    def addSkip(self, test, reason):
        # Nothing here may quietly not run: a missing tool is a failure of the set-up.
        super().addSkip(test, reason)
        self._record(test, "skipped: " + reason)


def write_report(path, cases):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<testsuite name="web" tests="%d" failures="%d">' % (len(cases), sum(1 for c in cases if c[3]))]
    for classname, name, seconds, failure in cases:
        attributes = "name=%s classname=%s time=\"%.3f\"" % (quoteattr(name), quoteattr(classname), seconds)
        if failure is None:
            lines.append('<testcase %s status="run"/>' % attributes)
        else:
            lines.append('<testcase %s status="fail"><failure message=%s/></testcase>'
                         % (attributes, quoteattr(failure[-4000:])))
    lines.append("</testsuite>")
    Path(path).write_text("\n".join(lines) + "\n", encoding="utf-8")


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    report, names = argv[1], argv[2:]
    sys.path.insert(0, str(HERE))
    loader = unittest.TestLoader()
    suite = loader.loadTestsFromNames(names) if names else loader.discover(str(HERE), pattern="*_test.py")
    runner = unittest.TextTestRunner(resultclass=RecordingResult, verbosity=2, stream=sys.stdout)
    result = runner.run(suite)
    write_report(report, result.cases)
    return 0 if result.wasSuccessful() and not result.skipped else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
