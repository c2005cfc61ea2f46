file(REMOVE_RECURSE
  "CMakeFiles/parcelo.dir/src/main.cpp.o"
  "CMakeFiles/parcelo.dir/src/main.cpp.o.d"
  "parcelo"
  "parcelo.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/parcelo.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
