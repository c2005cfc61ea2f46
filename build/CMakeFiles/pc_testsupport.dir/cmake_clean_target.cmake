file(REMOVE_RECURSE
  "libpc_testsupport.a"
)
