#!/bin/sh
# llvm-nm -S as it would read the Mach-O archive of an LLD whose
# duplicate-symbol record grew by one field.
echo "0000000000000000 00000000000000a0 b _ZN12_GLOBAL__N_111dupSymDiagsE"
echo "0000000000000000 0000000000000028 b _ZN12_GLOBAL__N_16undefsE"
