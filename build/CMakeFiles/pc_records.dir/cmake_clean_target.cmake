file(REMOVE_RECURSE
  "libpc_records.a"
)
