CMakeFiles/pc_labels.dir/src/labels/one_time.cpp.o: \
 /work/main/src/labels/one_time.cpp /usr/include/stdc-predef.h \
 /work/main/src/labels/labels.h
