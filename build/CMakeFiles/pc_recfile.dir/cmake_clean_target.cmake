file(REMOVE_RECURSE
  "libpc_recfile.a"
)
