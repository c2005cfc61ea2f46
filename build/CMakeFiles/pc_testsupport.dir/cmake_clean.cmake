file(REMOVE_RECURSE
  "CMakeFiles/pc_testsupport.dir/tests/support/temp_dir.cpp.o"
  "CMakeFiles/pc_testsupport.dir/tests/support/temp_dir.cpp.o.d"
  "libpc_testsupport.a"
  "libpc_testsupport.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pc_testsupport.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
