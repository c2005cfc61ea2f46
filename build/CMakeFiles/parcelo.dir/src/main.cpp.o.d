CMakeFiles/parcelo.dir/src/main.cpp.o: /work/main/src/main.cpp \
 /usr/include/stdc-predef.h
