// A header named as one of the bottom floor.
