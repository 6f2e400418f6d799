#!/usr/bin/env bash
# Builds the three tools and the test suite and runs every test (the release
# workflow: build/release). Installs the packages that the tests need when
# they are missing (scripts/packages.sh tests), so that no test is skipped for
# want of one. When CI=true it runs the ci workflow instead: the same build in
# the same folder, with warnings as errors (ARCTOOLS_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/packages.sh tests
if [ "${CI:-}" = true ]; then
  cmake --workflow --preset ci
else
  cmake --workflow --preset release
fi
