#!/usr/bin/env bash
# Runs CTest in a build folder and fails the run when a test was skipped,
# unless backend/tests/allowed-skips.txt names that test with its reason.
# GoogleTest reports the tests of a suite whose set-up failed as skipped, and
# CTest counts skipped tests as passed; such a test fails here even when listed.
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

(cd "$BUILD_DIR" && ctest --output-junit "$JUNIT" "$@")
status=$?

/usr/bin/python3 - "$JUNIT" "$LIST" <<'PY' || status=1
import re, sys, xml.etree.ElementTree as ET

junit, listed = sys.argv[1], sys.argv[2]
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
    cases = ET.parse(junit).getroot().iter("testcase")
except (ET.ParseError, FileNotFoundError):
    print("ctest: no test results to check", file=sys.stderr)
    sys.exit(1)

bad = []
for case in cases:
    if case.find("skipped") is None:
        continue
    name = case.get("name")
    out = case.findtext("system-out") or ""
    setup = re.search(r"^\[  FAILED  \] (.*): SetUpTestSuite", out, re.M)
    if setup:
        bad.append(f"{name}: the set-up of {setup.group(1)} failed (reported as skipped)")
    elif name not in allowed:
        why = re.findall(r"^\S+:\d+: Skipped\n(.*)$", out, re.M)
        bad.append(f"{name}: skipped ({why[0].strip() if why and why[0].strip() else 'no reason given'})")

if bad:
    print(f"\nSkipped C++ tests that {listed} does not allow:", file=sys.stderr)
    for b in bad:
        print(f"  {b}", file=sys.stderr)
    print("Fix them, or add 'Suite.Test: reason' to the list when a skip is intended.", file=sys.stderr)
    sys.exit(1)
PY
exit $status
