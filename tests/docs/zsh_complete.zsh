# Runs zsh's completion system for real, the way an operator's TAB does:
# an interactive zsh in a pseudo-terminal (zpty) with compinit loading the
# completion functions of FOLDER, the LINE typed and completed at its end.
# Prints the candidates that the completion offered, one per line, sorted.
#
#   zsh -f zsh_complete.zsh FOLDER SCRATCH LINE
#
# compadd is wrapped to record what matched the word being completed, and a
# widget bound to ^T completes and then signals that it is done, so that
# nothing depends on timing or on reading the terminal's output.
zmodload zsh/zpty || exit 2
local dir=$1 out=$2/candidates line=$3
rm -f -- $out $out.ready $out.done
: >$out

await() {
  local i junk
  for ((i = 0; i < 400; i++)); do
    [[ -e $1 ]] && return 0
    zpty -rt z junk 2>/dev/null
    sleep 0.025
  done
  return 1
}

zpty z zsh -f -i
zpty -w z "PS1=''; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "compadd() { if (( \${@[(I)-[OAD]*]} )); then builtin compadd \"\$@\"; return; fi; local -a hits; builtin compadd -O hits \"\$@\"; print -rl -- \$hits >>${(q)out}; builtin compadd \"\$@\" }"
zpty -w z "probe() { zle complete-word; print ok >${(q)out}.done; BUFFER= }; zle -N probe; bindkey '^T' probe"
zpty -w z "zstyle ':completion:*' menu no; print ok >${(q)out}.ready"
await $out.ready || { print -u2 "zsh did not start"; zpty -d z; exit 1 }
zpty -n -w z "$line"$'\C-t'
await $out.done || { print -u2 "completion did not finish"; zpty -d z; exit 1 }
zpty -d z
sort -u $out
