file(REMOVE_RECURSE
  "CMakeFiles/pc_recfile.dir/src/services/record_file.cpp.o"
  "CMakeFiles/pc_recfile.dir/src/services/record_file.cpp.o.d"
  "libpc_recfile.a"
  "libpc_recfile.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pc_recfile.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
