#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 and libFuzzer (preset "fuzz") and runs each
# for SECONDS. New inputs go to build/fuzz/corpus/<target>, crashes to
# build/fuzz/artifacts/<target>/; keep a crash's input in tests/fuzz/corpus/<target>
# once it is fixed. The ordinary test run replays tests/fuzz/corpus without clang.
#   scripts/fuzz.sh SECONDS [target ...]     (default: every target, one after another)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [target ...]}
shift
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(fuzz_service_replies fuzz_local_logs fuzz_startup_files fuzz_command_args fuzz_http_request)
fi

bash scripts/install.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

for t in "${targets[@]}"; do
  work=build/fuzz/corpus/$t
  artifacts=build/fuzz/artifacts/$t
  mkdir -p "$work" "$artifacts"
  echo "== $t for ${seconds}s"
  ./build/fuzz/tests/fuzz/"$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=4096 \
    -artifact_prefix="$artifacts/" "$work" "tests/fuzz/corpus/$t"
done
