file(REMOVE_RECURSE
  "CMakeFiles/pc_labels.dir/src/labels/exp_label.cpp.o"
  "CMakeFiles/pc_labels.dir/src/labels/exp_label.cpp.o.d"
  "CMakeFiles/pc_labels.dir/src/labels/fed_label.cpp.o"
  "CMakeFiles/pc_labels.dir/src/labels/fed_label.cpp.o.d"
  "CMakeFiles/pc_labels.dir/src/labels/one_time.cpp.o"
  "CMakeFiles/pc_labels.dir/src/labels/one_time.cpp.o.d"
  "libpc_labels.a"
  "libpc_labels.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pc_labels.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
