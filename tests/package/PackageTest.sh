#!/usr/bin/env bash
# The Debian package of a build tree: what it lists, with modes; lintian; the desktop
# entries; and the unpacked QLXBox run by an unprivileged user on the virtual instrument,
# which must keep its settings under that user's ~/.config and write nothing beside
# itself; then installs it in a throw-away root, imports the Python client there as root and
# removes it: nothing may be left. Nothing is installed on this machine.
#   PackageTest.sh BUILD_DIR SOURCE_DIR VERSION CPACK
set -euo pipefail
build=$1 source=$2 version=$3 cpack=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb lintian desktop-file-validate socat; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"

# --- build ---------------------------------------------------------------------------
"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$work/out/qlxbox_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in $(ls "$work/out")"

# --- listing: every file in its place, with its mode and owner ----------------------
expected=(
  "-rwxr-xr-x root/root ./usr/lib/qlxbox/QLXBox"
  "-rwxr-xr-x root/root ./usr/lib/qlxbox/QLXLnk"
  "lrwxrwxrwx root/root ./usr/bin/qlxbox -> ../lib/qlxbox/QLXBox"
  "lrwxrwxrwx root/root ./usr/bin/qlxlnk -> ../lib/qlxbox/QLXLnk"
  "-rw-r--r-- root/root ./usr/share/applications/qlxbox.desktop"
  "-rw-r--r-- root/root ./usr/share/applications/qlxlnk.desktop"
  "-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/qlxbox.svg"
  "-rw-r--r-- root/root ./usr/lib/udev/rules.d/60-qlxbox.rules"
  "-rw-r--r-- root/root ./usr/share/doc/qlxbox/copyright"
  "-rw-r--r-- root/root ./usr/share/doc/qlxbox/changelog.gz"
  "-rw-r--r-- root/root ./usr/share/man/man1/qlxbox.1.gz"
  "-rw-r--r-- root/root ./usr/share/man/man1/qlxlnk.1.gz"
)
for size in 16 32 48 64 128 256; do
  expected+=("-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x${size}/apps/qlxbox.png")
done
for page in "$source"/docs/manual/*; do
  expected+=("-rw-r--r-- root/root ./usr/lib/qlxbox/QLXBoxHlp/$(basename "$page")")
done
if [ -e "$build/bin/qlxbox-send" ]; then
  expected+=("-rwxr-xr-x root/root ./usr/bin/qlxbox-send")
  expected+=("-rw-r--r-- root/root ./usr/share/man/man1/qlxbox-send.1.gz")
fi
if [ -d "$source/python/qlxbox" ]; then
  while IFS= read -r file; do
    expected+=("-rw-r--r-- root/root ./usr/lib/python3/dist-packages/qlxbox/${file#"$source/python/qlxbox/"}")
  done < <(find "$source/python/qlxbox" -name '*.py' -not -path '*/__pycache__/*')
fi

dpkg-deb -c "$deb" | awk '{ line = $1 " " $2 " " $6; for (i = 7; i <= NF; i++) line = line " " $i; print line }' \
  > "$work/listing"
grep -v '^d' "$work/listing" | sort > "$work/files"
printf '%s\n' "${expected[@]}" | sort > "$work/expected"
diff -u "$work/expected" "$work/files" || fail "the package's files differ from the list above"
if grep '^d' "$work/listing" | grep -v '^drwxr-xr-x root/root '; then
  fail "a folder that is not 0755 root/root"
fi
grep -q 'QLXBoxCfg' "$work/listing" && fail "the package holds a configuration folder"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt libraries"
dpkg-deb -f "$deb" Recommends | grep -qw 'libftdi1-2' || fail "Recommends lacks libftdi1-2"

# --- lintian: any error fails ------------------------------------------------------
lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian found errors"; }
grep -v 'running with root privileges' "$work/lintian.log" || true

# --- unpack, as an installed program would lie: owned by root or not writable -------
root="$work/root"
dpkg-deb -x "$deb" "$root"
chmod -R a-w "$root/usr"
desktop-file-validate "$root"/usr/share/applications/*.desktop > "$work/desktop.log" 2>&1 ||
  { cat "$work/desktop.log"; fail "desktop-file-validate"; }
[ ! -s "$work/desktop.log" ] || { cat "$work/desktop.log"; fail "desktop-file-validate had remarks"; }
snapshot() { (cd "$root" && find . -printf '%M %u %g %s %T@ %p %l\n' | sort); }
snapshot > "$work/before"

# --- run it as an unprivileged user --------------------------------------------------
home="$work/home" run="$work/run" simdir="$work/sim"
mkdir -p "$home" "$run" "$simdir"
cp "$build/sim/libftd2xx.so" "$simdir/"
chmod 0755 "$simdir" && chmod 0644 "$simdir/libftd2xx.so"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  user=nobody
  id "$user" >/dev/null 2>&1 || { user=qlxbox-test; useradd --system --no-create-home "$user"; }
  chown "$user:" "$home" "$run"
  as_user=(setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --clear-groups)
fi
chmod 0700 "$home" "$run"
user_env=(env -i HOME="$home" XDG_RUNTIME_DIR="$run" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen
  LD_LIBRARY_PATH="$simdir")
socket="$run/QLXBox/QLXBoxF"

start() {
  "${as_user[@]}" "${user_env[@]}" QLXSIM_LOG="$run/sim-$1.log" "$root/usr/bin/qlxbox" > "$work/qlxbox-$1.log" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    [ -S "$socket" ] && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$work/qlxbox-$1.log"; fail "QLXBox ended at start-up"; }
    sleep 0.05
  done
  fail "the endpoint never appeared"
}
stop() {
  kill -TERM "$pid"
  # A failed save would wait on its message box: give up after 10 s.
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && { cat "$work/qlxbox-$1.log"; fail "QLXBox did not end within 10 s of SIGTERM"; }
  local status=0
  wait "$pid" || status=$?
  pid=""
  [ "$status" -eq 0 ] || { cat "$work/qlxbox-$1.log"; fail "QLXBox ended with status $status"; }
}
# Waits until the instrument's log shows the converter set to the volts.
wait_for_volts() {
  for _ in $(seq 200); do
    grep -q "\"op\":\"dac\".*\"volts\":$2[,}]" "$run/sim-$1.log" 2>/dev/null && return 0
    sleep 0.05
  done
  tail -5 "$run/sim-$1.log" 2>/dev/null || true
  fail "the instrument never saw $2 V on run $1"
}

start first
# The endpoint serves during start-up, where a command can meet a busy gate and be
# dropped; start-up is over once its five frames are out.
for _ in $(seq 200); do
  [ "$(grep -c '"op":"dac"' "$run/sim-first.log" 2>/dev/null)" -ge 5 ] && break
  sleep 0.05
done
answer=$(printf 'VdVolts = 1.25\n' | "${as_user[@]}" socat -t 5 - "UNIX-CONNECT:$socket")
[ "$answer" = "OK" ] || fail "the endpoint answered '$answer'"
wait_for_volts first 1.25
stop first

config="$home/.config/QLXBox/QLXBox.cfg"
[ -f "$config" ] || fail "no settings in ~/.config: $(cd "$home" && find .)"
grep -q $'^VdVolts = 1.250\r$' "$config" || { cat -A "$config"; fail "the saved settings lack the command's voltage"; }
owner=${user:-$(id -un)}
for folder in "$home/.config" "$home/.config/QLXBox"; do
  [ "$(stat -c '%a %U' "$folder")" = "700 $owner" ] || fail "not 0700 and $owner's: $(stat -c '%a %U %n' "$folder")"
done

# The next run reads them back: start-up sends the stored voltage.
start second
wait_for_volts second 1.25
stop second

snapshot > "$work/after"
diff -u "$work/before" "$work/after" || fail "something was written beside the unpacked program"

# --- install, import as root, remove: nothing is left ------------------------------------
# In a throw-away root: the machine's /usr seen through an overlay whose changes land in
# $work, in a mount namespace of its own, so nothing of the machine's own system changes.
# dpkg runs the maintainer scripts chrooted there.
lifecycle=skipped
if [ ! -d "$source/python/qlxbox" ]; then
  echo "install and removal: skipped, the tree has no Python client"
elif [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "install and removal: SKIPPED, it needs root (chroot, mounts) and unshare"
else
  droot="$work/droot" upper="$work/usr-upper"
  mkdir -p "$droot/usr" "$droot/etc" "$droot/tmp" "$droot/dev" "$upper" "$work/usr-work" \
    "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/var/lib/dpkg/triggers"
  touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available" "$droot/dev/null"
  for link in bin lib lib64 sbin; do [ -L "/$link" ] && ln -s "usr/$link" "$droot/$link"; done
  client=/usr/lib/python3/dist-packages/qlxbox
  DROOT=$droot UPPER=$upper OVERLAY_WORK=$work/usr-work DEB=$deb CLIENT=$client DPKG_LOG=$work/dpkg.log \
    unshare --mount --propagation private bash -euo pipefail -c '
      fail() { echo "FAIL: $*" >&2; exit 1; }
      mount -t overlay overlay -o "lowerdir=/usr,upperdir=$UPPER,workdir=$OVERLAY_WORK" "$DROOT/usr"
      mount --bind /dev/null "$DROOT/dev/null"
      dpkg --root="$DROOT" --log="$DPKG_LOG" --force-depends -i "$DEB" > "$DROOT/tmp/install.log" 2>&1 ||
        { cat "$DROOT/tmp/install.log"; fail "dpkg -i"; }
      find "$DROOT$CLIENT" -name "*.pyc" | grep -q . || fail "the postinst compiled nothing"
      # Imports as root, one of them optimised: a cache the postinst did not make.
      for flags in "" -O; do
        chroot "$DROOT" env -i PATH=/usr/bin:/bin python3 $flags -c "import qlxbox" || fail "import qlxbox $flags"
      done
      find "$DROOT$CLIENT" -name "*.opt-1.pyc" | grep -q . || fail "the optimised import left no cache"
      dpkg --root="$DROOT" --log="$DPKG_LOG" --purge qlxbox > "$DROOT/tmp/remove.log" 2>&1 ||
        { cat "$DROOT/tmp/remove.log"; fail "dpkg --purge"; }
      if [ -e "$DROOT$CLIENT" ]; then find "$DROOT$CLIENT"; fail "removal left the Python client behind"; fi
      # Left over: any file but the caches of other modules the runs loaded (the
      # interpreter'"'"'s own), and anything of the package'"'"'s name. Removed folders that the
      # machine has show as whiteouts (character devices), which are no leftovers.
      left=$(find "$UPPER" -mindepth 1 \( \( -type f -o -type l \) -not -path "*/__pycache__/*" \
        -o -name "*qlxbox*" \) -print)
      [ -z "$left" ] || { echo "$left"; fail "removal left files behind"; }
      if ls "$DROOT/var/lib/dpkg/info" | grep -q qlxbox; then fail "dpkg still knows the package"; fi
    ' || fail "install, import and removal in a throw-away root"
  lifecycle=passed
fi
echo "package $(basename "$deb"): listing, lintian, desktop entries and a run as $owner passed;" \
  "install, import and removal $lifecycle"
