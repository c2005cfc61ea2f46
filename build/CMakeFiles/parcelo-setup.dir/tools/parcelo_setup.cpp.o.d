CMakeFiles/parcelo-setup.dir/tools/parcelo_setup.cpp.o: \
 /work/main/tools/parcelo_setup.cpp /usr/include/stdc-predef.h
