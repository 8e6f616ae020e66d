#!/usr/bin/env bash
# scripts/lib/ctest.sh lets no skipped C++ test pass unnoticed: a throwaway
# GoogleTest program holds a suite whose set-up fails (GoogleTest reports its
# tests as skipped and CTest counts them as passed), a test that skips itself
# and one that passes; the run fails unless the list of allowed skips names the
# self-skipping test with a reason, and a failed set-up fails it even when listed.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WORK=$(mktemp -d /tmp/zv-skip-rule-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Registered with CTest as the project's tests are: one test per suite.
cat >"$WORK/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(skip_rule CXX)
find_package(GTest REQUIRED)
include($ROOT/cmake/gtest_suites.cmake)
enable_testing()
add_executable(skip_rule skip_rule.cpp)
target_link_libraries(skip_rule GTest::gtest_main)
zv_add_gtest_suites(skip_rule)
CMAKE
cat >"$WORK/skip_rule.cpp" <<'CPP'
#include <gtest/gtest.h>

class BrokenSetUp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FAIL() << "listen tcp: bind: Address already in use"; }
};
TEST_F(BrokenSetUp, NeverRuns) {}
TEST(Plain, Passes) {}
TEST(Plain, SkipsItself) { GTEST_SKIP() << "needs a camera"; }
CPP
if ! (cmake -S "$WORK" -B "$WORK/build" >/dev/null && cmake --build "$WORK/build" >/dev/null); then
  echo "ci-skip-rule FAILED: the throwaway test program did not build"
  exit 1
fi

failures=0
# check CASE WANT_EXIT LIST_TEXT [ctest args...]: runs the rule; WANT_EXIT is
# 0 or "fail"; sets OUT to what it printed.
check() {
  local what=$1 want=$2 list=$3 code
  shift 3
  printf '%s' "$list" >"$WORK/allowed.txt"
  OUT=$(ZV_ALLOWED_SKIPS="$WORK/allowed.txt" "$ROOT/scripts/lib/ctest.sh" "$WORK/build" "$@" 2>&1)
  code=$?
  if { [ "$want" = 0 ] && [ "$code" != 0 ]; } || { [ "$want" = fail ] && [ "$code" = 0 ]; }; then
    echo "ci-skip-rule FAILED ($what): exit $code"
    echo "$OUT" | sed 's/^/  | /'
    failures=$((failures + 1))
    return 1
  fi
}
# expect CASE TEXT: what the last check printed holds TEXT (or, with !, does not).
expect() {
  local what=$1 neg= text=$2
  if [ "$text" = "!" ]; then neg=1 text=$3; fi
  if grep -qF -- "$text" <<<"$OUT"; then found=1; else found=; fi
  if [ "$found" = "$neg" ]; then
    echo "ci-skip-rule FAILED ($what): ${neg:+un}expected '$text' in:"
    echo "$OUT" | sed 's/^/  | /'
    failures=$((failures + 1))
  fi
}

check "empty list" fail "" &&
  expect "empty list" "BrokenSetUp.NeverRuns: the set-up of BrokenSetUp failed" &&
  expect "empty list" "Plain.SkipsItself: skipped (needs a camera)"

check "both listed" fail $'# a comment\nBrokenSetUp.NeverRuns: the port is busy\nPlain.SkipsItself: no camera in CI\n' &&
  expect "both listed" "BrokenSetUp.NeverRuns: the set-up of BrokenSetUp failed" &&
  expect "both listed" ! "Plain.SkipsItself: skipped"

check "listed with a reason" 0 $'Plain.SkipsItself: no camera in CI\n' -R Plain

check "listed without a reason" fail $'Plain.SkipsItself:\n' -R Plain &&
  expect "listed without a reason" "Plain.SkipsItself: skipped (needs a camera)"

[ "$failures" = 0 ] && echo "ci-skip-rule: a failed set-up and an unlisted skip fail the run; a listed skip passes"
exit $((failures > 0))
