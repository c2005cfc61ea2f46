file(REMOVE_RECURSE
  "libpc_screen.a"
)
