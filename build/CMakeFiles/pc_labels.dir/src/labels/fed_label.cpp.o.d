CMakeFiles/pc_labels.dir/src/labels/fed_label.cpp.o: \
 /work/main/src/labels/fed_label.cpp /usr/include/stdc-predef.h \
 /work/main/src/labels/labels.h
