# Bash completion for kx7. The commands and options are read from kx7's own
# --help, so this file needs no change when an option is added. An option
# shown with an upper-case value word ("--banner FILE") takes a value: a
# folder for DIR, a file for FILE, ARCHIVE or PATH, nothing offered for the
# others (a size, a time).

_kx7_help_words() {
  # The option words of "kx7 [COMMAND] --help", with their value words.
  "$1" ${2:+"$2"} --help 2>/dev/null |
    sed -nE 's/^ +((-[A-Za-z0-9?], )?--?[A-Za-z0-9-]+)( [A-Z][A-Z_.]*)?.*/\1\3/p'
}

_kx7() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local tool=${COMP_WORDS[0]} command="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done

  if [ -z "$command" ]; then
    local commands
    commands=$("$tool" --help 2>/dev/null |
      awk '/^Commands:/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi

  local lines options value_word=""
  lines=$(_kx7_help_words "$tool" "$command")
  # Does the previous word take a value, and of which kind?
  if [[ $prev == -* ]]; then
    value_word=$(printf '%s\n' "$lines" |
      awk -v p="$prev" '{ for (i = 1; i < NF; i++) { w = $i; sub(/,$/, "", w);
        if (w == p && $NF ~ /^[A-Z]/) { print $NF; exit } } }')
  fi
  case $value_word in
    DIR) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    FILE | ARCHIVE | PATH) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    LEVEL) COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8 9" -- "$cur")); return ;;
    "") ;;
    *) return ;; # a size, a time, a pattern: nothing to offer
  esac
  if [[ $cur == -* ]]; then
    options=$(printf '%s\n' "$lines" | tr ' ,' '\n\n' | grep -E '^-')
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}

complete -o filenames -o bashdefault -F _kx7 kx7
