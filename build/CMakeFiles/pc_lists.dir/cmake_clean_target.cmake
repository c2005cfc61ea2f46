file(REMOVE_RECURSE
  "libpc_lists.a"
)
