#!/usr/bin/env bash
# Checks that C++ files follow the repository's .clang-format.
#
#   tools/check_format.sh [BASE]
#
# With BASE (a commit, branch or tag), checks the C++ files that differ between BASE and the
# working tree and still exist, and new files not yet tracked; without BASE, every tracked C++
# file. Prints each file that is not formatted and exits 1 when there is any, 0 when all are
# formatted. Exits 77 when clang-format-14 is not installed (scripts/setup.sh installs it; 2 under
# CI=true), 2 on any other error (not a git tree, an unknown BASE, a .clang-format clang-format
# cannot read).
# CLANG_FORMAT names another clang-format program.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
clang_format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "check_format: $clang_format is not installed" >&2
  # Under CI a missing tool is a failure, not a skipped check.
  [[ "${CI:-}" == "true" ]] && exit 2
  exit 77
fi
cd "$root" || exit 2

pattern='\.(c|cc|cpp|cxx|h|hh|hpp|hxx)$'
files=()
if (($# > 0)); then
  if ! git rev-parse --verify --quiet "$1^{commit}" >/dev/null; then
    echo "check_format: unknown revision '$1'" >&2
    exit 2
  fi
  # Files changed since BASE, committed or not, and new files git does not track yet.
  list=$(git diff --name-only --diff-filter=d "$1" -- && git ls-files --others --exclude-standard) || exit 2
else
  list=$(git ls-files) || exit 2
fi
while IFS= read -r file; do
  [[ -n "$file" && "$file" =~ $pattern && -f "$file" ]] && files+=("$file")
done <<<"$list"

((${#files[@]} == 0)) && exit 0
# Files are checked in batches of 40, as many batches at a time as there are cores: one
# clang-format start per file cost more than the checking on a small or busy machine. A batch
# that fails is checked again one file at a time: --dry-run -Werror stops at a file's first
# difference, and exit status 1 with a "code should be clang-formatted" message is a file to fix;
# any other failure (a crash, a .clang-format it cannot read) is an error of the check, not the file.
jobs=$(nproc 2>/dev/null || echo 2)
out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "$jobs" sh -c '
  "$0" --style=file --dry-run -Werror --ferror-limit=1 "$@" >/dev/null 2>&1 && exit 0
  for file in "$@"; do
    msg=$("$0" --style=file --dry-run -Werror --ferror-limit=1 "$file" 2>&1 >/dev/null) && continue
    case "$msg" in
      *clang-format-violations*) echo "unformatted $file" ;;
      *) echo "failed $file: $(printf "%s" "$msg" | head -n 1)" ;;
    esac
  done' "$clang_format" | LC_ALL=C sort)
status=0
while IFS= read -r line; do
  case "$line" in
    unformatted\ *) echo "${line#unformatted }"; ((status == 0)) && status=1 ;;
    failed\ *) echo "check_format: clang-format ${line}" >&2; status=2 ;;
  esac
done <<<"$out"
exit $status
