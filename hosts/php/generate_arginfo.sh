#!/usr/bin/env bash
# generate_arginfo.sh [OUT_DIR]: writes com_arginfo.h from com.stub.php with the gen_stub.php
# of the installed PHP (php8.2-dev) and Debian's PHP-Parser (php-parser), into OUT_DIR (default:
# beside the stub, where the build reads it). Run it after changing the stub.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
build_dir="$(php-config --extension-dir)/build"  # Debian keeps gen_stub.php there
work=$(mktemp -d "${TMPDIR:-/tmp}/arginfo.XXXXXX")
trap 'rm -rf "$work"' EXIT
# gen_stub.php looks for PHP-Parser beside itself and would download it: point it at the
# packaged one instead.
cp "$build_dir/gen_stub.php" "$work/"
version=$(sed -n 's/^ *\$version = "\([0-9.]*\)";/\1/p' "$work/gen_stub.php")
mkdir "$work/PHP-Parser-$version"
ln -s /usr/share/php "$work/PHP-Parser-$version/lib"
cp "$here/com.stub.php" "$work/"
php "$work/gen_stub.php" "$work/com.stub.php" >/dev/null
cp "$work/com_arginfo.h" "$out/com_arginfo.h"
