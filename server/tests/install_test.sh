#!/bin/sh
# Installs the server's component into a temporary prefix and checks what lands
# there: `place` the binary and its service unit, `verify` the unit as systemd
# reads it, `security` its exposure as systemd rates it (both skipped, status
# 77, where systemd-analyze cannot run).
set -eu
mode="$1" cmake="$2" build="$3"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --component server --prefix "$prefix" >/dev/null
binary="$prefix/bin/selvary-server"
unit="$prefix/lib/systemd/system/selvary-server.service"

case "$mode" in
place)
  [ -x "$binary" ] || { echo "no executable $binary"; exit 1; }
  [ -f "$unit" ] || { echo "no unit $unit"; exit 1; }
  "$binary" --help | grep -q -- --database || { echo "the installed binary does not run"; exit 1; }
  grep -qx "ExecStart=$binary --database %S/selvary-server/selvary.db --outbox %S/selvary-server/outbox" "$unit" ||
    { echo "the unit does not start the installed binary with its state folder:"; grep ExecStart "$unit"; exit 1; }
  ;;
verify | security)
  if ! command -v systemd-analyze >/dev/null; then
    echo "skipped: systemd-analyze is not installed"
    exit 77
  fi
  # A unit that is surely sound tells whether systemd-analyze works on this machine at all.
  printf '[Service]\nExecStart=/bin/true\n' >"$prefix/probe.service"
  ;;
esac

case "$mode" in
verify)
  if ! probe="$(systemd-analyze verify "$prefix/probe.service" 2>&1)" || [ -n "$probe" ]; then
    echo "skipped: systemd-analyze verify does not run here: $probe"
    exit 77
  fi
  # Unknown keys are only warned about, so any output fails too.
  if ! report="$(systemd-analyze verify "$unit" 2>&1)" || [ -n "$report" ]; then
    echo "$report"
    exit 1
  fi
  ;;
security)
  if ! probe="$(systemd-analyze security --offline=yes "$prefix/probe.service" 2>&1)"; then
    echo "skipped: systemd-analyze security does not run offline here: $probe"
    exit 77
  fi
  # As hardened as the daemons the system itself ships: exposure 2.5 at most, on a scale of 10.
  if ! report="$(systemd-analyze security --offline=yes --threshold=25 "$unit" 2>&1)"; then
    echo "$report"
    exit 1
  fi
  echo "$report" | grep 'Overall exposure'
  ;;
esac
