"""Lists what ever failed across ctest's JUnit reports of repeated runs.

    flakes.py REPORT.xml...

A test that failed is counted once per run, and so is each subtest that
its output names as failed: node's runner prints "not ok N - NAME", and
GoogleTest "[  FAILED  ] NAME". Exits 1 when anything failed.
"""

import collections
import re
import sys
import xml.etree.ElementTree as ElementTree

NODE_FAILURE = re.compile(r"^\s*not ok \d+ - (.+?)\s*$")
GTEST_FAILURE = re.compile(r"^\[  FAILED  \] ([^ ]+\.[^ ]+?)(?: \(\d+ ms\))?$")


def failures(report):
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.find("failure") is None and case.get("status") not in ("fail", "failed"):
            continue
        name = case.get("name")
        yield name, None
        output = "\n".join(part.text or "" for part in case.iter("system-out"))
        subtests = set()
        for line in output.splitlines():
            match = NODE_FAILURE.match(line) or GTEST_FAILURE.match(line)
            if match:
                subtests.add(match.group(1))
        for subtest in sorted(subtests):
            yield name, subtest


def main(reports):
    counts = collections.Counter()
    runs = collections.Counter()
    for report in reports:
        kind = "web" if "/web-" in report else "native"
        runs[kind] += 1
        for failure in set(failures(report)):
            counts[failure] += 1
    print(f"runs: {runs['web']} of the browser tests, {runs['native']} of the native suite")
    if not counts:
        print("no test ever failed")
        return 0
    print("failed, in how many runs:")
    for (test, subtest), count in sorted(counts.items(), key=lambda item: (item[0][0], item[0][1] or "")):
        print(f"  {count}  {test}" + (f" / {subtest}" if subtest else ""))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
