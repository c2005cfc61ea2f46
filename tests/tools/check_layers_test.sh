#!/usr/bin/env bash
# tools/check-layers on a small tree: the tree as made passes, and each case
# adds one fault to it, which must fail the check with its message.
set -euo pipefail
checker=$(cd "$(dirname "$0")/../.." && pwd)/tools/check-layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() {
  local t=$1
  mkdir -p "$t"/src/{base/internal,top} "$t"/tools "$t"/tests/{base,fuzz} "$t"/bench
  cat >"$t/ARCHITECTURE.md" <<'MD'
| Folder | What it is | May use |
|---|---|---|
| `base/` | the bottom | nothing of ours |
| `top/` | above it | base |

| Program | Its sources | May use |
|---|---|---|
| `prog` | `src/main.cpp` | base, top |
| `tool` | `tools/tool.cpp` | base |
MD
  echo '#pragma once' >"$t/src/base/base.h"
  echo '#pragma once' >"$t/src/base/internal/impl.h"
  echo '#pragma once' >"$t/src/top/top.h"
  # What only looks like an include must not count.
  printf "%s\n" "#include \"base/internal/impl.h\"" "// #include \"top/top.h\"" \
    "/* #include \"top/top.h\" */" >"$t/src/base/base.cpp"
  printf '%s\n' '#include <base/base.h>' '#include "top.h"' >"$t/src/top/top.cpp"
  echo '#include "top/top.h"' >"$t/src/main.cpp"
  echo '#include "base/base.h"' >"$t/tools/tool.cpp"
  echo '#include "base/internal/impl.h"' >"$t/tests/base/base_test.cpp"
  echo '#include "base/internal/impl.h"' >"$t/tests/fuzz/fuzz_base.cpp"
  echo '#include "top/top.h"' >"$t/bench/bench_top.cpp"
  cat >"$t/graph.dot" <<'DOT'
    "node0" [ label = "pc_base", shape = octagon ];
    "node1" [ label = "pc_top", shape = octagon ];
    "node2" [ label = "prog", shape = egg ];
    "node3" [ label = "tool", shape = egg ];
    "node1" -> "node0"  // pc_top -> pc_base
    "node2" -> "node1"  // prog -> pc_top
    "node3" -> "node0"  // tool -> pc_base
DOT
}

# name | file to write (or "graph" for a line added to the graph, "-graph"
# for one taken out) | its text (printf %b) | what the check must say
cases=(
  'spaces inside the directive|src/base/x.cpp|#  include <top/top.h>|base may not use top'
  'no space before the name|src/base/x.cpp|#include"top/top.h"|base may not use top'
  'a comment before the directive|src/base/x.cpp|/* why */ #include "top/top.h"|base may not use top'
  'a path relative to the file|src/base/x.cpp|#include "../top/top.h"|base may not use top'
  'a directive continued on the next line|src/base/x.cpp|#inc\\\nlude "top/top.h"|base may not use top'
  'a program source beyond its row|tools/tool.cpp|#include "top/top.h"|tool may not use top'
  'another folder'"'"'s internal header|src/top/x.cpp|#include "base/internal/impl.h"|internal headers of base/'
  'an internal header in the program|src/main.cpp|#include "base/internal/impl.h"|internal headers of base/'
  'an internal header in another folder'"'"'s tests|tests/top/x_test.cpp|#include "base/internal/impl.h"|internal headers of base/'
  'an internal header in a benchmark|bench/x.cpp|#include "base/internal/impl.h"|internal headers of base/'
  'a header named through a macro|src/top/x.cpp|#define H "base/base.h"\n#include H|through a macro'
  'a tool without a row|tools/other.cpp|int main() {}|tools/other.cpp is the source of no program'
  'a folder without a row|src/extra/x.cpp|int x;|src/extra has no row'
  'a row naming no folder|ARCHITECTURE.md|| `tool2` | `tools/tool.cpp` | base, nowhere ||"nowhere", which is no folder'
  'a link beyond the row|graph|    "node3" -> "node1"  // tool -> pc_top|tool links pc_top, which'
  'a link the row names missing|-graph|prog -> pc_top|prog does not link pc_top'
  'a cycle of targets|graph|    "node0" -> "node1"  // pc_base -> pc_top|has a cycle'
)

failures=0
make_tree "$work/clean"
if ! out=$("$checker" --root "$work/clean" "$work/clean/graph.dot" 2>&1); then
  echo "FAIL the tree as made: $out"
  failures=$((failures + 1))
fi
for c in "${cases[@]}"; do
  IFS='|' read -r name file text expect <<<"$c"
  if [ "$file" = ARCHITECTURE.md ]; then  # the row holds '|': the rest of the line
    text=${c#*|ARCHITECTURE.md|}
    expect=${text##*||}
    text=${text%||*}
  fi
  t="$work/case"
  rm -rf "$t"
  make_tree "$t"
  case $file in
    graph) printf '%b\n' "$text" >>"$t/graph.dot" ;;
    -graph) grep -vF "$text" "$t/graph.dot" >"$t/g" && mv "$t/g" "$t/graph.dot" ;;
    *)
      mkdir -p "$(dirname "$t/$file")"
      printf '%b\n' "$text" >>"$t/$file"
      ;;
  esac
  if out=$("$checker" --root "$t" "$t/graph.dot" 2>&1); then
    echo "FAIL $name: the check passed"
    failures=$((failures + 1))
  elif [[ "$out" != *"$expect"* ]]; then
    echo "FAIL $name: expected \"$expect\", got: $out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done
[ $failures -eq 0 ]
