file(REMOVE_RECURSE
  "libpc_labels.a"
)
