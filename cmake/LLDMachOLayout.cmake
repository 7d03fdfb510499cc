# Checks that LLD's Mach-O archive is the one whose two pending-report lists
# target/LinkerDrivers.cpp mirrors and empties: the LLD release the mirror was
# read from, and the size of each list as llvm-nm -S reads it in the archive.
# The configure step includes it; its test runs it alone with cmake -P.
# In: LLD_VERSION_FILE (LLD's LLDConfigVersion.cmake), LLD_MACHO_ARCHIVE,
# LLVM_NM. Out: LLD_MACHO_DUPLICATES_SIZE and LLD_MACHO_UNDEFINED_SIZE, the
# sizes read, which the mirror's static_asserts compare with its own lists.

# What the mirror was read from: LLD 22.1.8's lld/MachO/SymbolTable.cpp, where
# the duplicate-symbol list holds one record inline and the undefined-symbol
# map is a MapVector.
set(mirrored_lld_version 22.1.8)
set(mirrored_DUPLICATES_size 152)
set(mirrored_UNDEFINED_size 40)
set(symbol_DUPLICATES _ZN12_GLOBAL__N_111dupSymDiagsE)
set(symbol_UNDEFINED _ZN12_GLOBAL__N_16undefsE)
set(reread "re-read lld/MachO/SymbolTable.cpp of the LLD installed, then \
update the records in target/LinkerDrivers.cpp and the figures in \
cmake/LLDMachOLayout.cmake")

function(read_lld_version out)
  # The version file sets PACKAGE_VERSION, as find_package reads it.
  include(${LLD_VERSION_FILE})
  set(${out} ${PACKAGE_VERSION} PARENT_SCOPE)
endfunction()

read_lld_version(lld_version)
if(NOT lld_version VERSION_EQUAL mirrored_lld_version)
  message(FATAL_ERROR "LLD is ${lld_version}, but target/LinkerDrivers.cpp "
    "mirrors the Mach-O records of LLD ${mirrored_lld_version}: ${reread}.")
endif()

execute_process(COMMAND ${LLVM_NM} -S ${LLD_MACHO_ARCHIVE}
  OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
foreach(list DUPLICATES UNDEFINED)
  if(NOT symbols MATCHES "[0-9a-f]+ ([0-9a-f]+) [a-zA-Z] ${symbol_${list}}\n")
    message(FATAL_ERROR "${LLD_MACHO_ARCHIVE} has no ${symbol_${list}}: "
      "${reread}.")
  endif()
  math(EXPR size "0x${CMAKE_MATCH_1}")
  if(NOT size EQUAL mirrored_${list}_size)
    message(FATAL_ERROR "${symbol_${list}} takes ${size} bytes in "
      "${LLD_MACHO_ARCHIVE}, not the ${mirrored_${list}_size} of LLD "
      "${mirrored_lld_version}: ${reread}.")
  endif()
  set(LLD_MACHO_${list}_SIZE ${size})
endforeach()
