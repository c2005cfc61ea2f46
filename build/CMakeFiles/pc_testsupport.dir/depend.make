# Empty dependencies file for pc_testsupport.
# This may be replaced when dependencies are built.
