#!/usr/bin/env bash
# Runs an example and compares what it prints with the README's copy of it: the fenced block whose
# first line is the example's first line of output.
# Usage: readme_check.sh <README.md> <example program> [arguments...]
set -euo pipefail
readme=$1
shift
out=$("$@")
first=$(head -n 1 <<<"$out")
shown=$(awk -v first="$first" '
  /^```/ { if (inside) { if (found) exit; inside = 0 } else { inside = 1; start = 1 }; next }
  inside && start { start = 0; if ($0 == first) found = 1 }
  inside && found { print }
' "$readme")
[[ -n $shown ]] || { echo "the README shows no block that starts with: $first"; exit 1; }
diff <(echo "$shown") <(echo "$out") || { echo "the README does not show what $1 prints (diff above)"; exit 1; }
echo "the README shows what $(basename "$1") prints"
