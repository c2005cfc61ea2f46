file(REMOVE_RECURSE
  "CMakeFiles/pc_settings.dir/src/settings/edit_colors.cpp.o"
  "CMakeFiles/pc_settings.dir/src/settings/edit_colors.cpp.o.d"
  "CMakeFiles/pc_settings.dir/src/settings/edit_ctl.cpp.o"
  "CMakeFiles/pc_settings.dir/src/settings/edit_ctl.cpp.o.d"
  "libpc_settings.a"
  "libpc_settings.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pc_settings.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
