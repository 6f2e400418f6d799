#!/usr/bin/env bash
# Builds both tools and the test suite and runs every test (the release
# workflow: build/release). Installs the packages that the tests need when
# they are missing (scripts/packages.sh tests), so that no test is skipped for
# want of one. Warnings are errors when CI=true.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/packages.sh tests
cmake --workflow --preset release
