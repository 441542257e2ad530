#!/usr/bin/env bash
# What help2man reads to write a man page: a program's --help and --version,
# and for the archive tool the --help of every command after its own, each
# under a heading of its name. The program's own help texts are then the one
# source of both --help and the man pages.
# Usage (from the build): KX7_HELP_PROGRAM=PATH [KX7_HELP_ARGV0=NAME]
#   help-for-man.sh --help | --version
# KX7_HELP_ARGV0 is the name the program is run under (an archive's usage
# shows its own name); KX7_HELP_NAME, when set, is the page's name in the
# version line; with KX7_HELP_COMMANDS=1 the commands that the "Commands:"
# list of --help names are described too.
set -euo pipefail

program=${KX7_HELP_PROGRAM:?}
run() { exec -a "${KX7_HELP_ARGV0:-$program}" "$program" "$@"; }

if [ "${1:-}" = "--version" ]; then
  if [ -n "${KX7_HELP_NAME:-}" ]; then
    echo "$KX7_HELP_NAME (kx7) $( (run --version) | awk '{ print $NF; exit }')"
  else
    (run --version)
  fi
  exit
fi
# The usage's further forms, indented under the first, become help2man's
# "or:" lines; the archive's notes on -o and "." go (its page describes its
# command line in full); a heading ("Options ...:") loses its double quotes,
# which would end the heading's quoted text in roff.
(run --help) | sed -E -e '2,/^$/s/^ +([^ -])/  or: \1/' -e '/^     use /d' \
  -e '/^[A-Z].*:$/s/"/'"'"'/g'
[ "${KX7_HELP_COMMANDS:-0}" = 1 ] || exit 0
commands=$( (run --help) | awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
for command in $commands; do
  echo
  # "Usage: kx7 NAME ..." becomes the heading "kx7 NAME:" over its synopsis.
  (run "$command" --help) | sed -E '1s/^Usage: (kx7 [a-z-]+)(.*)$/\1:\n    \1\2/'
done
