file(REMOVE_RECURSE
  "libpc_settings.a"
)
