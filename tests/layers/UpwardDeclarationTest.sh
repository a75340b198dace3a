#!/usr/bin/env bash
# The linker holds the layers: a call from qlxbox/core up into shell/, declared by hand, stops
# the build of core's alone-linked library. Usage: UpwardDeclarationTest.sh BUILD_DIR
set -uo pipefail
build=$1

if ! out=$(cmake --build "$build" --target qlxbox_shell_upward_probe 2>&1); then
  printf '%s\n' "$out"
  echo "FAIL: the probe does not link even as shell, where the function it calls lives"
  exit 1
fi
if out=$(cmake --build "$build" --target qlxbox_core_upward_probe 2>&1); then
  echo "FAIL: a call from core up into shell linked"
  exit 1
fi
if ! grep -q "undefined reference to .qlxbox::shell::ConnectProgram()" <<<"$out"; then
  printf '%s\n' "$out"
  echo "FAIL: core's probe did not link, but not for want of the function above it"
  exit 1
fi
echo "refused: $(grep -m1 'undefined reference' <<<"$out")"
