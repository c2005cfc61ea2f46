# Empty dependencies file for parcelo.
# This may be replaced when dependencies are built.
