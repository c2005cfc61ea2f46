file(REMOVE_RECURSE
  "CMakeFiles/pc_tty.dir/src/services/tty_terminal.cpp.o"
  "CMakeFiles/pc_tty.dir/src/services/tty_terminal.cpp.o.d"
  "libpc_tty.a"
  "libpc_tty.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pc_tty.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
