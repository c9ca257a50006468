#!/usr/bin/env bash
# Checks the manual page ocl-linemap(1): groff formats it without a warning,
# it carries the tool's version, and it describes every command and every
# long option that the tool's own --help names.
#   man_page_check.sh MAN_PAGE TOOL
# Without groff it exits with 77, which ctest reports as skipped; under CI
# (CI=true) a missing groff fails instead.
set -euo pipefail
page=$1
tool=$2
fail() { echo "man page: $*" >&2; exit 1; }
if ! command -v groff >/dev/null; then
  [ "${CI:-}" != true ] || fail "groff not found (scripts/packages/test.txt lists groff-base)"
  echo "man page: groff not found, not checked" >&2
  exit 77
fi

warnings=$(LC_ALL=C.UTF-8 groff -ww -man -Tutf8 -z "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns:"$'\n'"$warnings"
text=$(LC_ALL=C groff -man -Tascii "$page" 2>/dev/null | sed 's/.\x08//g')

version=$("$tool" --version | sed -n '1s/^ocl-linemap //p')
grep -q "^\.TH OCL-LINEMAP 1 \"[0-9-]*\" \"ocl-linemap $version\"" "$page" ||
  fail "the title line does not give version $version: $(head -1 "$page")"

commands=$("$tool" --help | sed -n '/^commands:/,/^$/s/^  \([a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "ocl-linemap --help lists no command"
for command in $commands; do
  grep -qE "^ {7}$command( |$)" <<<"$text" || fail "no entry for the command $command"
  for option in $("$tool" "$command" --help | head -1 | grep -oE -- '--[a-z-]+' | sort -u); do
    grep -qF -- "$option" <<<"$text" || fail "$command's option $option is not described"
  done
done
echo "man page: formats without warnings, version $version, every command: $(echo $commands)"
