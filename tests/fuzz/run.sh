#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs one of them for a set time.
#
#   tests/fuzz/run.sh TARGET SECONDS [LIBFUZZER OPTIONS...]
#   tests/fuzz/run.sh merge TARGET        minimise the working corpus into corpus/TARGET
#                                         (inputs up to $MERGE_MAX_BYTES bytes, default 512)
#   tests/fuzz/run.sh list                the targets
#   tests/fuzz/run.sh all SECONDS         every target for that long, $FUZZ_JOBS at a time
#                                         (default: one per core); fails when any fails
#
# Targets: cli_args, proc_files, socket_tables, accounts, report, reviewed, pidfile, cgroup,
# selection_values, reviewed_stream, proc_counts.
# The run starts from tests/fuzz/corpus/TARGET (seeds/ there holds the seeds made from real
# files and the test fixtures; the rest is the minimised corpus) and keeps what it finds in a working corpus
# under the build folder ($FUZZ_BUILD_DIR, default build/fuzz), so the repository's
# corpus only changes through "merge". A crash, leak or failed check leaves its input as
# build/fuzz/artifacts/TARGET/crash-* (or leak-*, timeout-*) and the script exits non-zero;
# keep such an input in corpus/TARGET as a regression case once it is fixed (the CTest test
# fuzz_replay_TARGET replays every corpus file on every test run).
# One process: the run of one target takes one core.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build/fuzz}
targets=(cli_args proc_files socket_tables accounts report reviewed pidfile cgroup selection_values
  reviewed_stream proc_counts)

usage() {
  sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

build_target() {
  local name fuzzers=()
  for name; do fuzzers+=("vantrel_fuzz_$name"); done
  # Runs of two targets at once share the build folder: one build at a time.
  mkdir -p "$build"
  exec 8> "$build/.build-lock"
  flock 8
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_BUILD_TESTS=ON -DVANTREL_FUZZ=ON \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
      >/dev/null
  fi
  cmake --build "$build" --target "${fuzzers[@]}" -- -j"${FUZZ_BUILD_JOBS:-2}" >&2
  flock -u 8
  exec 8>&-
}

valid_target() {
  local t
  for t in "${targets[@]}"; do [ "$t" = "$1" ] && return 0; done
  echo "unknown target: $1 (targets: ${targets[*]})" >&2
  exit 2
}

[ $# -ge 1 ] || usage
case $1 in
  list)
    printf '%s\n' "${targets[@]}"
    ;;
  all)
    [ $# -eq 2 ] || usage
    FUZZ_BUILD_JOBS=${FUZZ_BUILD_JOBS:-$(nproc)} build_target "${targets[@]}"
    logs=$build/logs
    mkdir -p "$logs"
    # Each run's output goes to its log; a failed run names its log, and its input is kept
    # under artifacts/ as for a run of one target.
    printf '%s\n' "${targets[@]}" |
      xargs -P "${FUZZ_JOBS:-$(nproc)}" -I{} bash -c \
        '"$0" "$1" "$2" >"$3/$1.log" 2>&1 || { echo "fuzz: $1 failed, see $3/$1.log" >&2; exit 1; }' \
        "${BASH_SOURCE[0]}" {} "$2" "$logs" && status=0 || status=$?
    for t in "${targets[@]}"; do
      echo "fuzz: $t: $(grep -ho 'Done [0-9]* runs in [0-9]* second(s)' "$logs/$t.log" || echo 'no result')" >&2
    done
    exit "$status"
    ;;
  merge)
    [ $# -eq 2 ] || usage
    valid_target "$2"
    build_target "$2"
    work=$build/corpus/$2
    mkdir -p "$work"
    fresh=$(mktemp -d)
    # Only small inputs are kept, so that the repository's corpus stays small: the merge
    # picks, among inputs of at most $MERGE_MAX_BYTES bytes, a minimal set with all their
    # coverage.
    small=$(mktemp -d)
    find "$here/corpus/$2" "$work" -path "$here/corpus/$2/seeds" -prune -o \
      -type f -size -"${MERGE_MAX_BYTES:-512}"c -exec cp -n -t "$small" {} +
    "$build/tests/fuzz/vantrel_fuzz_$2" -merge=1 "$fresh" "$small" >&2
    rm -rf "$small"
    # The seeds (real files and fixtures) stay as they are, whatever their size.
    if [ -d "$here/corpus/$2/seeds" ]; then mv "$here/corpus/$2/seeds" "$fresh/seeds"; fi
    rm -rf "${here:?}/corpus/$2"
    mv "$fresh" "$here/corpus/$2"
    chmod 755 "$here/corpus/$2"
    echo "corpus/$2: $(ls "$here/corpus/$2" | wc -l) files, $(du -s --apparent-size -k "$here/corpus/$2" | cut -f1) KiB"
    ;;
  *)
    [ $# -ge 2 ] || usage
    name=$1 seconds=$2
    shift 2
    valid_target "$name"
    build_target "$name"
    work=$build/corpus/$name
    artifacts=$build/artifacts/$name/
    mkdir -p "$work" "$artifacts"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    exec "$build/tests/fuzz/vantrel_fuzz_$name" -max_total_time="$seconds" \
      -max_len=65536 -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$@" "$work" "$here/corpus/$name"
    ;;
esac
