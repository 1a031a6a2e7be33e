# Timed steps for scripts/test.sh (sourced, not run).
#
#   timed_step NAME COMMAND...        runs the command now, in a subshell with errexit
#   background_step NAME COMMAND...   starts it beside the steps that follow, its output into
#                                     build/step-logs/NAME.log (the log's end shown if it fails)
#   await_step NAME                   waits for a background step and records it
#   print_step_times                  the table: each step's wall and CPU time, and the total
#
# step_from=NAME before the first step skips the timed steps before the one named NAME (to run
# on from a step once what stopped a run is mended); background steps always run.
#
# Each step measures itself: its subshell reports its wall time and the CPU time (user +
# system) of every process it waited for, so a step that runs in the background counts only
# its own processes. When a step fails, the table of every step so far is printed and the
# script exits with the step's status. Daemons a step leaves to run on their own (wineserver,
# an X server nobody waits for) are not in its CPU time.

step_names=()
step_walls=()
step_cpus=()
step_results=()
step_started_ns=$(date +%s%N)
step_dir=$(mktemp -d)
declare -A step_pids=()
step_from=

_end_tree() {  # _end_tree PID: the process and everything it started
  local child
  for child in $(pgrep -P "$1"); do _end_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
# A run that stops early ends the background steps it started.
_end_steps() {
  local pid
  for pid in "${step_pids[@]}"; do _end_tree "$pid"; done
  for pid in "${step_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$step_dir"
}
trap _end_steps EXIT

_tenths() {  # _tenths NANOSECONDS -> tenths of a second
  echo $((($1 + 50000000) / 100000000))
}

_clock() {  # _clock TENTHS -> "m:ss"
  local s=$(($1 / 10))
  printf '%d:%02d' $((s / 60)) $((s % 60))
}

# `times` prints the shell's own user and system time, then its children's, as "1m2.345s"
# (run in this shell: in a command substitution it would report that subshell's).
_cpu_tenths_of_times() {  # _cpu_tenths_of_times FILE_WITH_TIMES_OUTPUT
  local total=0 field minutes seconds
  for field in $(<"$1"); do
    minutes=${field%%m*}
    seconds=${field#*m}
    seconds=${seconds%s}
    total=$((total + minutes * 600 + 10#${seconds%.*} * 10 + 10#${seconds#*.} / 100))
  done
  echo "$total"
}

# Runs the command in a subshell that writes "<status> <wall tenths> <CPU tenths>" to FILE.
_measured() {
  local file=$1
  shift
  local start_ns
  start_ns=$(date +%s%N)
  (
    trap 'status=$?; times >"$file.times"
      echo "$status $(_tenths $(($(date +%s%N) - start_ns))) $(_cpu_tenths_of_times "$file.times")" >"$file"' EXIT
    set -e
    "$@"
  )
}

_record() {  # _record NAME FILE [NOTE] [LOG]
  local name=$1 status wall cpu
  read -r status wall cpu <"$2"
  if ((status != 0)) && [[ -n ${4:-} ]]; then
    echo "--- the end of $4:" >&2
    tail -n 60 "$4" >&2
  fi
  step_names+=("$name${3:+ $3}")
  step_walls+=("$wall")
  step_cpus+=("$cpu")
  if ((status == 0)); then
    step_results+=(ok)
    echo "<== $name: $(_clock "$wall") wall, $(_clock "$cpu") CPU" >&2
  else
    step_results+=("FAILED (exit $status)")
    print_step_times
    echo "test.sh: step \"$name\" failed (exit $status)" >&2
    exit "$status"
  fi
}

print_step_times() {
  local total_cpu=0 i
  if [[ -n $step_from ]]; then
    echo "test.sh: no step is named \"$step_from\"" >&2
    exit 2
  fi
  {
    echo
    echo "test.sh: step times ($(nproc) cores; CPU = user + system time of the step's processes)"
    printf '  %-44s %8s %8s  %s\n' step wall CPU result
    for i in "${!step_names[@]}"; do
      printf '  %-44s %8s %8s  %s\n' "${step_names[$i]}" "$(_clock "${step_walls[$i]}")" \
        "$(_clock "${step_cpus[$i]}")" "${step_results[$i]}"
      total_cpu=$((total_cpu + step_cpus[i]))
    done
    printf '  %-44s %8s %8s\n' "whole run" \
      "$(_clock "$(_tenths $(($(date +%s%N) - step_started_ns)))")" "$(_clock "$total_cpu")"
  } >&2
}

timed_step() {
  local name=$1
  shift
  if [[ -n $step_from ]]; then
    if [[ $name != "$step_from" ]]; then
      echo "--- $name: skipped (run from \"$step_from\")" >&2
      return 0
    fi
    step_from=
  fi
  echo "==> $name" >&2
  local file=$step_dir/${#step_names[@]}
  set +e
  _measured "$file" "$@"
  set -e
  _record "$name" "$file"
}

_step_log() { echo "build/step-logs/${1// /-}.log"; }

background_step() {
  local name=$1
  shift
  local log
  log=$(_step_log "$name")
  mkdir -p "$(dirname "$log")"
  echo "==> $name (in the background; output in $log)" >&2
  _measured "$step_dir/background-$name" "$@" >"$log" 2>&1 &
  step_pids[$name]=$!
}

await_step() {
  local name=$1
  echo "... waiting for $name" >&2
  wait "${step_pids[$name]}" || true
  unset "step_pids[$name]"
  _record "$name" "$step_dir/background-$name" "(background)" "$(_step_log "$name")"
}
