#!/usr/bin/env bash
# The main job: build, pack a sample payload, run it under Wine, show what happened.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/build.sh"
echo "demo: the sample payload arrives with the packer and the launch sequence" >&2
exit 1
