#!/usr/bin/env bash
# Checks the Debian package as Debian and its users would: lintian, the
# AppStream and desktop-entry validators on the files it installs, then a real
# install with apt on this machine, what the installed files do, and a purge
# that must leave none of them behind.
#   check_package.sh PACKAGE.deb VST3_HOST_TEST
# The install needs root (sudo is used when not run as root); a qelvane package
# already installed is replaced by this one and then removed.
set -euo pipefail

deb=$(realpath "${1:?usage: check_package.sh PACKAGE.deb VST3_HOST_TEST}")
vst3_host_test=$(realpath "${2:?usage: check_package.sh PACKAGE.deb VST3_HOST_TEST}")

tmp=$(mktemp -d)
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

installed=false
cleanup()
{
    if $installed; then "${sudo_cmd[@]}" apt-get purge -y -qq qelvane >/dev/null 2>&1 || true; fi
    rm -rf "$tmp"
}
trap cleanup EXIT

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

version=$(dpkg-deb -f "$deb" Version)

# Lintian: no error and no warning (one meant to stay would be overridden, with
# its reason, in an override file the package carries).
echo "lintian $(basename "$deb")"
lintian --fail-on error,warning --display-info "$deb" > "$tmp/lintian" 2>&1 || lintian_failed=true
grep -v 'running with root privileges' "$tmp/lintian" || true
[ -z "${lintian_failed:-}" ] || fail "lintian reports errors or warnings"

# The metadata as software centres and menus read it.
dpkg-deb -x "$deb" "$tmp/root"
appstreamcli validate --no-net --pedantic "$tmp"/root/usr/share/metainfo/*.metainfo.xml \
    || fail "appstreamcli rejects the metainfo"
desktop-file-validate "$tmp"/root/usr/share/applications/*.desktop || fail "desktop-file-validate rejects the desktop entry"

# A real install, with apt resolving the dependencies.
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb" >/dev/null
installed=true
dpkg-query -L qelvane > "$tmp/files"
echo "installed qelvane $version: $(wc -l < "$tmp/files") paths"

[ "$(qelvane-render --version)" = "qelvane-render $version" ] || fail "qelvane-render --version: $(qelvane-render --version)"
[ "$(qelvane --version)" = "qelvane $version" ] || fail "qelvane --version: $(qelvane --version)"

# Hosts find the LV2 plug-in where Debian keeps them.
env -u LV2_PATH lv2ls | grep -qx 'urn:qelvane:qelvane' || fail "lv2ls does not list urn:qelvane:qelvane"
env -u LV2_PATH lv2info urn:qelvane:qelvane | grep -q 'file:///usr/lib/lv2/qelvane.lv2/' \
    || fail "lv2info does not find the bundle in /usr/lib/lv2"

# The renderer from the PATH plays the demo, on headphones too (through the
# SOFA reader the package puts in /usr/libexec).
(cd "$tmp" && qelvane-render --seed 1 --out demo.wav >/dev/null && qelvane-render --seed 1 --space headphones --out demo-3d.wav >/dev/null) \
    || fail "the installed qelvane-render does not render"
for wav in demo.wav demo-3d.wav; do
    [ "$(head -c 4 "$tmp/$wav")" = RIFF ] || fail "$wav is no WAV file"
done

# Each plug-in bundle's own SOFA reader runs.
for reader in /usr/lib/lv2/qelvane.lv2/qelvane-sofa-reader /usr/lib/vst3/qelvane.vst3/Contents/*/qelvane-sofa-reader; do
    "$reader" --rate 48000 --out "$tmp/dump" /usr/share/libmysofa/default.sofa >/dev/null || fail "$reader does not read the dummy head"
done

# The VST3 host test, on the installed bundle.
QELVANE_VST3_BUNDLE=/usr/lib/vst3/qelvane.vst3 "$vst3_host_test" --gtest_brief=1 >/dev/null \
    || fail "the VST3 host test fails on /usr/lib/vst3/qelvane.vst3"

for page in qelvane qelvane-render; do
    MANPAGER=cat MANWIDTH=80 man "$page" 2>/dev/null | grep -q "^NAME" || fail "man $page shows no page"
done

# Removed, it leaves none of its files.
"${sudo_cmd[@]}" apt-get purge -y -qq qelvane >/dev/null
installed=false
left=()
while IFS= read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
    case "$path" in
        */qelvane|*/qelvane.lv2|*/qelvane.vst3|*/qelvane.vst3/*) [ -d "$path" ] && left+=("$path") ;;
    esac
done < "$tmp/files"
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"

echo "PASS: package $version checked, installed, used and removed"
