#!/usr/bin/env bash
# arginfo_current.sh: com_arginfo.h in the tree is what gen_stub.php makes of com.stub.php now.
set -euo pipefail
php=$(cd "$(dirname "$0")/../../hosts/php" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/arginfo-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$php/generate_arginfo.sh" "$work"
diff -u "$php/com_arginfo.h" "$work/com_arginfo.h" ||
  { echo "com_arginfo.h is stale: run hosts/php/generate_arginfo.sh" >&2; exit 1; }
