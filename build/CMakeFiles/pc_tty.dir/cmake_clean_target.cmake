file(REMOVE_RECURSE
  "libpc_tty.a"
)
