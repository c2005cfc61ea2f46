file(REMOVE_RECURSE
  "CMakeFiles/pc_lists.dir/src/lists/recipient_form.cpp.o"
  "CMakeFiles/pc_lists.dir/src/lists/recipient_form.cpp.o.d"
  "CMakeFiles/pc_lists.dir/src/lists/recipient_list.cpp.o"
  "CMakeFiles/pc_lists.dir/src/lists/recipient_list.cpp.o.d"
  "CMakeFiles/pc_lists.dir/src/lists/sender_forms.cpp.o"
  "CMakeFiles/pc_lists.dir/src/lists/sender_forms.cpp.o.d"
  "libpc_lists.a"
  "libpc_lists.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pc_lists.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
