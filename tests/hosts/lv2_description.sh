# Installs the build into a temporary prefix and reads the installed LV2
# bundle's description. Arguments: the build folder, the test binary.
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
QELVANE_LV2_BUNDLE="$prefix/lib/lv2/qelvane.lv2" "$2"
