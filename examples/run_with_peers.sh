#!/usr/bin/env bash
# Runs one example against a fresh potemaru-peers, then its check on what it wrote.
#   run_with_peers.sh [--refuse-thread N PRELOAD] [--again] PEERS EXAMPLE CHECK OUTDIR
# --refuse-thread: the example runs with PRELOAD failing the start of its Nth std::thread, as a system out of
# tasks does. It ends as without the refusal (status 0, and the check passes), or it says why on a line of
# its own and ends with status 1; any other end fails, as does a hang, or an example that gave up waiting
# (its line says a wait ran out or an answer never came: for work the refusal dropped).
# --again: the example then runs once more, as usual, on the same home and peers, and the check is told of
# the two runs: what the first stored, sent or not, has reached the peers by the end of the second.
set -euo pipefail
refuse=() again=
while [[ $# -gt 4 ]]; do
  case $1 in
    --refuse-thread)
      refuse=(env "LD_PRELOAD=${LD_PRELOAD:+$LD_PRELOAD:}$3" "POTEMARU_TEST_REFUSE_THREAD=$2") && shift 3 ;;
    --again) again=1 && shift ;;
    *) echo "run_with_peers: unknown option $1" >&2 && exit 2 ;;
  esac
done
peers=$1 example=$2 check=$3 out=$4
name=$(basename "$example")
rm -rf "$out"
mkdir -p "$out"
"$peers" --port 0 --record "$out/record.jsonl" --endpoints-out "$out/endpoints.json" >"$out/peers.out" 2>"$out/peers.err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [[ -s "$out/endpoints.json" ]] && break
  sleep 0.1
done
[[ -s "$out/endpoints.json" ]] || { echo "run_with_peers: potemaru-peers did not start" >&2; exit 1; }

# run_example LABEL [COMMAND...]: runs the example (through COMMAND), its status in `status` and the last
# line of its own on stderr in `last` (a web engine's processes write there too). An example that hangs
# shows where before it is stopped (gdb, when there is one), well inside ctest's limit.
limit=${EXAMPLE_TIME_LIMIT:-200}
run_example() {
  local label=$1 started=$EPOCHREALTIME
  "${@:2}" "$example" --endpoints "$out/endpoints.json" --captures "$out" 2>"$out/$label.err" &
  local example_pid=$!
  for _ in $(seq $((limit * 10))); do
    kill -0 "$example_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$example_pid" 2>/dev/null; then
    cat "$out/$label.err" >&2
    echo "run_with_peers: $name ($label) still runs after ${limit} s; its threads:" >&2
    command -v gdb >/dev/null && gdb -batch -p "$example_pid" -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)' >&2 || true
    kill -9 "$example_pid"
    wait "$example_pid" 2>/dev/null || true
    exit 1
  fi
  if wait "$example_pid"; then status=0; else status=$?; fi
  cat "$out/$label.err" >&2
  last=$(grep "^$name: " "$out/$label.err" | tail -n 1 || true)
  echo "run_with_peers: $name ($label): status $status, $(wc -l <"$out/$label.err") lines on stderr," \
    "$(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }") s"
}

if ((${#refuse[@]})); then
  run_example "refused-${refuse[2]#*=}" "${refuse[@]}"
  if ((status == 1)) && [[ $last =~ (within\ [0-9]+\ s|did\ not\ answer)$ ]]; then
    echo "run_with_peers: $name gave up waiting for work its refused thread would have done" >&2
    exit 1
  elif ((status == 1)) && [[ -n $last ]]; then
    [[ -n $again ]] || exit 0  # it said why it could not go on: there is nothing of its own to check
  elif ((status != 0)); then
    echo "run_with_peers: $name ended with status $status without saying why on a line of its own" >&2
    exit 1
  fi
else
  run_example run
  ((status == 0)) || exit "$status"
fi
if [[ -n $again ]]; then
  run_example again
  ((status == 0)) || exit "$status"
fi
"$check" "$out" ${again:+2}
