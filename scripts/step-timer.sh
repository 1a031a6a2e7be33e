# Timed steps for scripts/test.sh (sourced, not run). `timed_step NAME COMMAND...` runs the
# command in a subshell with errexit, records its wall time and the CPU time (user + system)
# of the processes it waited for, and on failure prints the table of every step so far and
# exits with the step's status. `print_step_times` prints the table; test.sh calls it at the
# end of a green run. Daemons a step leaves to run on their own (wineserver, Xvfb servers not
# waited for) are not in its CPU time.

step_names=()
step_walls=()
step_cpus=()
step_results=()
step_clock_ticks=$(getconf CLK_TCK)

# CPU seconds (user + system, in clock ticks) of every child this shell has waited for:
# fields 16 and 17 of /proc/PID/stat, counted after the command name in parentheses.
_children_cpu_ticks() {
  local stat
  stat=$(</proc/$$/stat)
  stat=${stat##*) }
  local fields
  read -r -a fields <<<"$stat"
  # After "pid (comm) ", field 3 (state) is index 0, so field N is index N-3.
  echo $((fields[13] + fields[14]))
}

_seconds() {  # _seconds NANOSECONDS -> "12.3"
  local tenths=$((($1 + 50000000) / 100000000))
  printf '%d.%d' $((tenths / 10)) $((tenths % 10))
}

_minutes() {  # _minutes SECONDS_TEXT -> "m:ss"
  local s=${1%.*}
  printf '%d:%02d' $((s / 60)) $((s % 60))
}

print_step_times() {
  local total_wall=0 total_cpu=0 i
  {
    echo
    echo "test.sh: step times ($(nproc) cores; CPU = user + system of the step's processes)"
    printf '  %-34s %9s %9s  %s\n' step wall CPU result
    for i in "${!step_names[@]}"; do
      printf '  %-34s %9s %9s  %s\n' "${step_names[$i]}" "$(_minutes "${step_walls[$i]}")" \
        "$(_minutes "${step_cpus[$i]}")" "${step_results[$i]}"
      total_wall=$((total_wall + ${step_walls[$i]%.*}))
      total_cpu=$((total_cpu + ${step_cpus[$i]%.*}))
    done
    printf '  %-34s %9s %9s\n' total "$(_minutes "$total_wall")" "$(_minutes "$total_cpu")"
  } >&2
}

timed_step() {
  local name=$1
  shift
  echo "==> $name" >&2
  local start_ns cpu_before status
  start_ns=$(date +%s%N)
  cpu_before=$(_children_cpu_ticks)
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  local wall_ns=$(($(date +%s%N) - start_ns))
  local cpu_ns=$((($(_children_cpu_ticks) - cpu_before) * 1000000000 / step_clock_ticks))
  step_names+=("$name")
  step_walls+=("$(_seconds "$wall_ns")")
  step_cpus+=("$(_seconds "$cpu_ns")")
  if ((status == 0)); then
    step_results+=(ok)
    echo "<== $name: $(_minutes "${step_walls[-1]}") wall, $(_minutes "${step_cpus[-1]}") CPU" >&2
  else
    step_results+=("FAILED (exit $status)")
    print_step_times
    echo "test.sh: step \"$name\" failed (exit $status)" >&2
    exit "$status"
  fi
}
