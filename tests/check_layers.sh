#!/bin/sh
# Includes run one way: library -> driver -> image -> colour -> input ->
# foundation. A module may include headers of its own subsystem and of those
# below it.
set -eu
src="$1/src"
status=0
rank() {
  case "$1" in
    foundation) echo 0 ;; input) echo 1 ;; colour) echo 2 ;; image) echo 3 ;; driver) echo 4 ;; library) echo 5 ;;
    *) echo 9 ;;
  esac
}
for dir in foundation input colour image driver library; do
  own=$(rank "$dir")
  for file in "$src/$dir"/*.h "$src/$dir"/*.cpp; do
    # Subsystem names: one word each.
    subsystems=$(sed -n 's|^#include "\([a-z]*\)/.*|\1|p' "$file" | sort -u)
    for used in $subsystems; do
      if [ "$(rank "$used")" -gt "$own" ]; then
        echo "${file#"$1"/} includes a header of $used, a layer above $dir" >&2
        status=1
      fi
    done
  done
done
exit $status
