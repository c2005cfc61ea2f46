file(REMOVE_RECURSE
  "libpc_shell.a"
)
