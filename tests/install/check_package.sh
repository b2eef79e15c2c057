#!/usr/bin/env bash
# Packs the build into a .deb as scripts/package does, checks the package with Debian's own
# checker and starts the program from the package's files: extracted into a temporary root
# (nothing is installed on the system) and run on an X display of its own.
# Usage: check_package.sh BUILD_DIR APP_ID
set -euo pipefail
build=$1
app_id=$2
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work" || true' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack could not pack the build" >&2
    exit 1
fi
debs=("$work"/package/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    echo "FAIL: cpack made ${#debs[@]} packages: ${debs[*]}" >&2
    exit 1
fi
deb=${debs[0]}
echo "packed $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# Information lines may stay; any error or warning fails. Its own failure to run is not a pass.
lintian_status=0
lintian --fail-on none "$deb" >"$work/lintian.out" 2>"$work/lintian.err" || lintian_status=$?
if [ $lintian_status -ne 0 ]; then
    cat "$work/lintian.out" "$work/lintian.err" >&2
    echo "FAIL: lintian did not run ($lintian_status)" >&2
    exit 1
fi
if grep -Eq '^[EW]: ' "$work/lintian.out"; then
    echo "FAIL: lintian reports errors or warnings:" >&2
    grep -E '^[EW]: ' "$work/lintian.out" >&2
    exit 1
fi
cat "$work/lintian.out"

dpkg-deb -x "$deb" "$work/root"
# The packed program has no test hooks: it names neither the page script's variable nor the
# test CA's, which only the window tests' own build of it reads.
for variable in VEXA_TEST_SCRIPT VEXA_TEST_CA_FILE; do
    if strings -a "$work/root/usr/bin/vexa-player" | grep -qF "$variable"; then
        echo "FAIL: the packed vexa-player names $variable" >&2
        exit 1
    fi
done
mkdir -p "$work/run"
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" \
    bash "$here/start_extracted.sh" "$work/root" "$work/run" "$app_id"
echo "the package passes lintian and its program starts and quits cleanly"
