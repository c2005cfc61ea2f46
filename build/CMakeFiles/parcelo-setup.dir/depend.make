# Empty dependencies file for parcelo-setup.
# This may be replaced when dependencies are built.
