#!/usr/bin/env bash
# The program stays free of Qt (a send run needs none installed), and every symbol of ours
# that the window module calls is one the program exports.
set -euo pipefail
quillo=$1
module=$2

if ldd "$quillo" | grep -i 'qt'; then
  echo "quillo links Qt" >&2
  exit 1
fi

missing=$(comm -23 \
  <(nm -D --undefined-only "$module" | awk '{print $NF}' | grep '6quillo' | sort -u) \
  <(nm -D --defined-only "$quillo" | awk '{print $NF}' | sort -u))
if [ -n "$missing" ]; then
  echo "the module needs symbols the program does not export:" >&2
  echo "$missing" >&2
  exit 1
fi
echo ok
