
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tests/records/layout_test.cpp" "CMakeFiles/test_records.dir/tests/records/layout_test.cpp.o" "gcc" "CMakeFiles/test_records.dir/tests/records/layout_test.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build/CMakeFiles/pc_testsupport.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/pc_shell.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/pc_settings.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/pc_lists.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/pc_labels.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/pc_records.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/pc_recfile.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/pc_tty.dir/DependInfo.cmake"
  "/work/main/build/CMakeFiles/pc_screen.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
