#!/usr/bin/env bash
# Runs CTest in a build folder and fails the run when a test was skipped,
# unless backend/tests/allowed-skips.txt names that test with its reason.
# GoogleTest reports the tests of a suite whose set-up failed as skipped, and
# CTest counts skipped tests as passed; such a test fails here even when listed.
# CTest runs one process per GoogleTest suite (cmake/gtest_suites.cmake); each
# test's own result is read from the suite's XML report (BUILD_DIR/gtest-xml),
# and the run ends with the count of tests.
#
#   scripts/lib/ctest.sh BUILD_DIR [ctest arguments...]
# ZV_ALLOWED_SKIPS names another list (the rule's own test uses it).
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD_DIR=$(cd "$1" && pwd)
shift
LIST=${ZV_ALLOWED_SKIPS:-$ROOT/backend/tests/allowed-skips.txt}
JUNIT=$(mktemp /tmp/zv-ctest-XXXXXX.xml)
trap 'rm -f "$JUNIT"' EXIT

# The reports of an earlier run would speak for suites this one did not run.
rm -rf "$BUILD_DIR/gtest-xml"
(cd "$BUILD_DIR" && ctest --output-junit "$JUNIT" "$@")
status=$?

/usr/bin/python3 - "$JUNIT" "$LIST" "$BUILD_DIR/gtest-xml" <<'PY' || status=1
import glob, os, re, sys, xml.etree.ElementTree as ET

junit, listed, reports = sys.argv[1], sys.argv[2], sys.argv[3]
allowed = {}
try:
    with open(listed, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, _, reason = line.partition(":")
            if reason.strip():
                allowed[name.strip()] = reason.strip()
except FileNotFoundError:
    pass

try:
    cases = list(ET.parse(junit).getroot().iter("testcase"))
except (ET.ParseError, FileNotFoundError):
    print("ctest: no test results to check", file=sys.stderr)
    sys.exit(1)

# Suites whose set-up failed, as their output says.
broken = set()
for case in cases:
    broken.update(re.findall(r"^\[  FAILED  \] (\S+): SetUpTestSuite", case.findtext("system-out") or "", re.M))

# Each skipped test with its reason: CTest's own entries (one per test), then
# the tests in the suites' reports (one CTest entry per suite).
skipped = []
for case in cases:
    if case.find("skipped") is not None and "." in case.get("name"):
        out = case.findtext("system-out") or ""
        why = re.findall(r"^\S+:\d+: Skipped\n(.*)$", out, re.M)
        skipped.append((case.get("name"), why[0].strip() if why else ""))
counts = {"run": 0, "skipped": 0, "failed": 0}
for report in sorted(glob.glob(os.path.join(reports, "**", "*.xml"), recursive=True)):
    try:
        root = ET.parse(report).getroot()
    except ET.ParseError:
        continue  # a suite stopped mid-way: CTest failed it already
    for case in root.iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        if case.find("failure") is not None:
            counts["failed"] += 1
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            counts["skipped"] += 1
            message = case.find("skipped").get("message", "") if case.find("skipped") is not None else ""
            skipped.append((name, message.split("\n", 1)[1].strip() if "\n" in message else ""))
        else:
            counts["run"] += 1
if counts["run"] or counts["skipped"] or counts["failed"]:
    print(f"GoogleTest: {counts['run']} tests passed, {counts['failed']} failed, {counts['skipped']} skipped")

bad = []
for name, why in skipped:
    suite = name.split(".", 1)[0]
    if suite in broken:
        bad.append(f"{name}: the set-up of {suite} failed (reported as skipped)")
    elif name not in allowed:
        bad.append(f"{name}: skipped ({why or 'no reason given'})")

if bad:
    print(f"\nSkipped C++ tests that {listed} does not allow:", file=sys.stderr)
    for b in bad:
        print(f"  {b}", file=sys.stderr)
    print("Fix them, or add 'Suite.Test: reason' to the list when a skip is intended.", file=sys.stderr)
    sys.exit(1)
PY
exit $status
