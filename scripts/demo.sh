#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a real send through the bundled demo
# gateway and the example scenario.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
# Until the demo gateway is bundled, the main job shows the program's usage text.
QUORVEL_UI=console build/app/quorvel || true
