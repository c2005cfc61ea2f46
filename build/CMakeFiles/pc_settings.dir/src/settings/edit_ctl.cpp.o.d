CMakeFiles/pc_settings.dir/src/settings/edit_ctl.cpp.o: \
 /work/main/src/settings/edit_ctl.cpp /usr/include/stdc-predef.h \
 /work/main/src/settings/settings.h
