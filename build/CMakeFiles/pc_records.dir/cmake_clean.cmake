file(REMOVE_RECURSE
  "CMakeFiles/pc_records.dir/src/records/layout.cpp.o"
  "CMakeFiles/pc_records.dir/src/records/layout.cpp.o.d"
  "CMakeFiles/pc_records.dir/src/records/program.cpp.o"
  "CMakeFiles/pc_records.dir/src/records/program.cpp.o.d"
  "libpc_records.a"
  "libpc_records.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pc_records.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
