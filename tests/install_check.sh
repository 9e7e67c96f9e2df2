#!/usr/bin/env bash
# Installs a built tree into a temporary DESTDIR under /usr, as a package
# would, and checks it file by file, then validates the desktop entry and the
# metainfo. usage: install_check.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

expected=(
  "usr/bin/zarvo-wave"
  "usr/bin/zarvo-render"
  "usr/lib/lv2/Zarvo Wave.lv2/manifest.ttl"
  "usr/lib/lv2/Zarvo Wave.lv2/dsp.ttl"
  "usr/lib/lv2/Zarvo Wave.lv2/libZarvo Wave.so"
  "usr/lib/vst3/Zarvo Wave.vst3/Contents/x86_64-linux/Zarvo Wave.so"
  "usr/share/applications/audio.zarvo.wave.desktop"
  "usr/share/icons/hicolor/scalable/apps/audio.zarvo.wave.svg"
  "usr/share/metainfo/audio.zarvo.wave.metainfo.xml"
)
[ "$(uname -m)" = x86_64 ] || expected[5]="usr/lib/vst3/Zarvo Wave.vst3/Contents/$(uname -m)-linux/Zarvo Wave.so"
failed=0
for path in "${expected[@]}"; do
  if [ ! -s "$root/$path" ]; then
    echo "missing: /$path" >&2
    failed=1
  fi
done
for program in usr/bin/zarvo-wave usr/bin/zarvo-render; do
  [ -x "$root/$program" ] || { echo "not executable: /$program" >&2; failed=1; }
done
# Everything lands under the prefix, nothing elsewhere.
if [ -n "$(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)" ]; then
  echo "installed outside /usr: $(find "$root" -mindepth 1 -maxdepth 1 ! -name usr)" >&2
  failed=1
fi
"$root/usr/bin/zarvo-render" --help >/dev/null || { echo "the installed zarvo-render does not run" >&2; failed=1; }
desktop-file-validate "$root/usr/share/applications/audio.zarvo.wave.desktop" || failed=1
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/audio.zarvo.wave.metainfo.xml" >/dev/null || {
  appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/audio.zarvo.wave.metainfo.xml" >&2
  failed=1
}
grep -q '^Exec=zarvo-wave$' "$root/usr/share/applications/audio.zarvo.wave.desktop" || { echo "the desktop entry does not start /usr/bin/zarvo-wave" >&2; failed=1; }
exit $failed
