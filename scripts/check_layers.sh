#!/usr/bin/env bash
# Checks that no source file under src/ includes a header of a higher floor, or of a floor beside
# its own that its library does not link. Each floor lists the floors it may include, its own
# first. Prints every include that breaks the order and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A may_include=(
  [value]="value"
  [os]="os value"
  [kv]="kv os value"
  [lsm]="lsm kv os value"
  [relational]="relational kv os value"
  [graph]="graph kv os value"
  [lang]="lang relational graph kv os value"
  [engine]="engine lang relational graph lsm kv os value"
  [ffi]="ffi engine lang relational graph lsm kv os value"
)

status=0
for floor in "${!may_include[@]}"; do
  [[ -d $floor ]] || continue
  while IFS=: read -r file target; do
    to=${target%%/*}
    [[ " ${may_include[$floor]} " == *" $to "* ]] && continue
    [[ -v may_include[$to] ]] || continue  # a system or public header
    echo "src/$file includes $target: $to is not below $floor"
    status=1
  done < <(grep -rEo '^#include "[a-z_]+/[^"]+"' "$floor" | sed 's/#include "//; s/"$//')
done
exit $status
