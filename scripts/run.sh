#!/usr/bin/env bash
# Builds the release configuration and starts the cabinet simulator.
# Arguments are passed on to cabinet-sim.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release
cmake --build --preset release --parallel 2
# The simulator works in its build folder: the news image lands in
# zef/news/ under the working directory, as on the cabinet.
cd build/release/apps/cabinet-sim
exec ./cabinet-sim "$@"
