CMakeFiles/pc_lists.dir/src/lists/recipient_form.cpp.o: \
 /work/main/src/lists/recipient_form.cpp /usr/include/stdc-predef.h \
 /work/main/src/lists/recipient_form.h
