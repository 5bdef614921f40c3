#!/usr/bin/env bash
# The Debian package as Debian's tools judge it: lintian reports no error, and the desktop entry
# and the AppStream metainfo the package installs pass desktop-file-validate and
# appstreamcli validate. Holds nothing a user does not run: no test program, no benchmark, no
# project tool (lumavex-render, lumavex-moviecheck).
#   lint_test.sh PACKAGE_DIR     (the folder holding lumavex_*.deb)
set -euo pipefail

fail() {
  echo "package_lint: $*" >&2
  exit 1
}

shopt -s nullglob
debs=("$1"/lumavex_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "no single lumavex_*.deb in $1 (scripts/build-package.sh makes it)"
deb=${debs[0]}
for tool in lintian desktop-file-validate appstreamcli dpkg-deb; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

# Errors fail; warnings and notes are listed.
report=$(lintian --allow-root --no-tag-display-limit "$deb" 2>&1) || true
printf '%s\n' "$report"
if printf '%s\n' "$report" | grep -q '^E: '; then
  fail "lintian reports errors on $(basename "$deb")"
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/org.lumavex.Lumavex.desktop" ||
  fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.lumavex.Lumavex.metainfo.xml" ||
  fail "appstreamcli rejects the metainfo"

programs=$(cd "$unpacked" && find . -type f -perm -u+x | sort | tr '\n' ' ')
[ "$programs" = "./usr/bin/lumavex ./usr/bin/lumavex-cli ./usr/bin/lumavex-mirror ./usr/bin/lumavex-receiver " ] ||
  fail "the package's programs are $programs"
for icon in org.lumavex.Lumavex org.lumavex.Lumavex-recordings org.lumavex.Lumavex-settings \
            org.lumavex.Lumavex-info org.lumavex.Lumavex-update; do
  [ -f "$unpacked/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the icon $icon is missing"
done
for program in lumavex lumavex-cli lumavex-mirror lumavex-receiver; do
  [ -f "$unpacked/usr/share/man/man1/$program.1.gz" ] || fail "the manual page of $program is missing"
done
for resource in Info.plist Main.storyboard.json Settings.bundle/Root.plist; do
  [ -f "$unpacked/usr/share/lumavex/$resource" ] || fail "the resource $resource is missing"
done
echo "package_lint: $(basename "$deb") passes"
