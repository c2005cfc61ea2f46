file(REMOVE_RECURSE
  "CMakeFiles/parcelo-setup.dir/tools/parcelo_setup.cpp.o"
  "CMakeFiles/parcelo-setup.dir/tools/parcelo_setup.cpp.o.d"
  "parcelo-setup"
  "parcelo-setup.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/parcelo-setup.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
