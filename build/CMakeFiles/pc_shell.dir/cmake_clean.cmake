file(REMOVE_RECURSE
  "CMakeFiles/pc_shell.dir/src/shell/main_menu.cpp.o"
  "CMakeFiles/pc_shell.dir/src/shell/main_menu.cpp.o.d"
  "libpc_shell.a"
  "libpc_shell.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pc_shell.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
