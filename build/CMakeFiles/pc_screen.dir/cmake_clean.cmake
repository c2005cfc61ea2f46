file(REMOVE_RECURSE
  "CMakeFiles/pc_screen.dir/src/services/screen.cpp.o"
  "CMakeFiles/pc_screen.dir/src/services/screen.cpp.o.d"
  "libpc_screen.a"
  "libpc_screen.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pc_screen.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
