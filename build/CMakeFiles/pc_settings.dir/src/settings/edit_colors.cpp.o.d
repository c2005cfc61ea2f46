CMakeFiles/pc_settings.dir/src/settings/edit_colors.cpp.o: \
 /work/main/src/settings/edit_colors.cpp /usr/include/stdc-predef.h \
 /work/main/src/settings/settings.h
