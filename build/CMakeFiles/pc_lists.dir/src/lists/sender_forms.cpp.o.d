CMakeFiles/pc_lists.dir/src/lists/sender_forms.cpp.o: \
 /work/main/src/lists/sender_forms.cpp /usr/include/stdc-predef.h \
 /work/main/src/lists/sender_forms.h
