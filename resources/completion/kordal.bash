# bash completion for kordal-ctl, kordal-sim, upvantis-cli and upvantis-fwpack. The options
# and subcommands come from the program's own --help, so they follow the installed version.
_kordal_help_words() {
  # $1: the program, $2: the subcommand or empty. Prints options, then subcommands.
  local text
  text=$("$1" ${2:+"$2"} --help 2>/dev/null) || return
  printf '%s\n' "$text" | sed -nE 's/^ +(-[^ ]*).*/\1/p' | tr ',' '\n' | grep -E '^--?[A-Za-z]' | sort -u
  printf '%s\n' "$text" | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }'
}

_kordal_complete() {
  local cur prev program=$1 subcommand="" word i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
    -o | --out | --output | --backup | --package | --image | --info | --dir | --out-dir)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
  esac
  local top
  top=$(_kordal_help_words "$program" "")
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -* ]] && continue
    if grep -qxF -- "$word" <<<"$top"; then
      subcommand=$word
      break
    fi
  done
  if [[ -n $subcommand ]]; then
    COMPREPLY=($(compgen -W "$(_kordal_help_words "$program" "$subcommand")" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "$top" -- "$cur"))
  fi
  # kordal-sim dump and example write to a file.
  if [[ ${#COMPREPLY[@]} -eq 0 && $cur != -* ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -F _kordal_complete kordal-ctl kordal-sim upvantis-cli upvantis-fwpack
