# Empty dependencies file for pc_screen.
# This may be replaced when dependencies are built.
