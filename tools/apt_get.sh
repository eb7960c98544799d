# apt_get: apt-get that waits for the package manager's lock. Sourced by
# tools/deps.sh and tests/vm/run_vm_test.sh, so both wait the same way.
#
# A freshly booted machine often runs its own package updates for a while and
# holds the lock meanwhile: wait for it, up to about ten minutes, instead of
# failing at once. Any other failure returns 1 with apt-get's message.
# KORVANE_APT_TRIES and KORVANE_APT_PAUSE (seconds) change the bound.
apt_get() {
  local tries=0 limit=${KORVANE_APT_TRIES:-10} pause=${KORVANE_APT_PAUSE:-5} err
  err=$(mktemp)
  while ! apt-get -o DPkg::Lock::Timeout=60 "$@" 2>"$err"; do
    if ! grep -qiE "could not get lock|unable to lock|is another process using it" "$err"; then
      cat "$err" >&2
      rm -f "$err"
      return 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -ge "$limit" ]; then
      cat "$err" >&2
      echo "the package manager stayed locked; try again when it is free" >&2
      rm -f "$err"
      return 1
    fi
    echo "waiting for the package manager's lock ($tries)..." >&2
    sleep "$pause"
  done
  rm -f "$err"
}
