CMakeFiles/pc_labels.dir/src/labels/exp_label.cpp.o: \
 /work/main/src/labels/exp_label.cpp /usr/include/stdc-predef.h \
 /work/main/src/labels/labels.h
