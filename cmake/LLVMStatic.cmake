# Imported interface target `llvm_static`: LLVM 22 and LLD 22 from their static
# libraries, for the one static copy that the library and the tests link.

find_program(LLVM_CONFIG llvm-config PATHS /usr/lib/llvm-22/bin
             NO_DEFAULT_PATH REQUIRED)

function(llvm_config out)
  execute_process(COMMAND ${LLVM_CONFIG} ${ARGN} OUTPUT_VARIABLE value
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

llvm_config(LLVM_INCLUDE_DIR --includedir)
llvm_config(LLVM_LIBRARY_DIR --libdir)
llvm_config(LLVM_TOOLS_DIR --bindir)
llvm_config(LLVM_TARGETS_BUILT --targets-built)
llvm_config(llvm_libs --link-static --libs all)
llvm_config(llvm_system_libs --link-static --system-libs)

# Polly is listed but not shipped as a static library, and nothing here uses it.
string(REGEX REPLACE "-lPolly[A-Za-z]*" "" llvm_libs "${llvm_libs}")
separate_arguments(llvm_libs UNIX_COMMAND "${llvm_libs}")
separate_arguments(llvm_system_libs UNIX_COMMAND "${llvm_system_libs}")
# libxml2 is loaded on the first manifest merge (target/LazyLibxml2.cpp).
list(REMOVE_ITEM llvm_system_libs -lxml2)
find_path(LIBXML2_INCLUDE_DIR libxml/tree.h PATH_SUFFIXES libxml2 REQUIRED)

# LLD's COFF and Mach-O drivers initialise every target LLVM was built with.
# Only the four targets of the system are linked: the others get empty
# initialisers, which keeps them out of the image and of the target registry.
separate_arguments(unused_targets UNIX_COMMAND "${LLVM_TARGETS_BUILT}")
list(REMOVE_ITEM unused_targets ARM X86 AArch64 WebAssembly)
set(stubs "")
foreach(target IN LISTS unused_targets)
  foreach(layer TargetInfo Target TargetMC AsmPrinter AsmParser Disassembler)
    string(APPEND stubs "void LLVMInitialize${target}${layer}() {}\n")
  endforeach()
endforeach()
set(LLVM_UNUSED_TARGET_STUBS ${CMAKE_BINARY_DIR}/generated/UnusedTargets.cpp)
file(CONFIGURE OUTPUT ${LLVM_UNUSED_TARGET_STUBS} CONTENT
     "// Generated: empty initialisers of the LLVM targets not linked in.\nextern \"C\" {\n${stubs}}\n")

# LLD's Mach-O driver keeps its pending duplicate-symbol and undefined-symbol
# reports in file-scope lists that nothing clears when a link stops early; the
# next link would report them, reading the earlier link's freed inputs. A copy
# of the driver's archive makes the two lists global, so the library can empty
# them after every link (target/LinkerDrivers.cpp).
set(LLD_MACHO_ARCHIVE ${LLVM_LIBRARY_DIR}/liblldMachO.a)
set(LLD_VERSION_FILE ${LLVM_LIBRARY_DIR}/cmake/lld/LLDConfigVersion.cmake)
set(LLVM_NM ${LLVM_TOOLS_DIR}/llvm-nm)
include(${CMAKE_CURRENT_LIST_DIR}/LLDMachOLayout.cmake)
set_property(SOURCE target/LinkerDrivers.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  LLD_MACHO_DUPLICATES_SIZE=${LLD_MACHO_DUPLICATES_SIZE}
  LLD_MACHO_UNDEFINED_SIZE=${LLD_MACHO_UNDEFINED_SIZE})
set(LLD_MACHO_PATCHED ${CMAKE_BINARY_DIR}/lld/liblldMachO.a)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lld)
execute_process(COMMAND ${LLVM_TOOLS_DIR}/llvm-objcopy
  --globalize-symbol=_ZN12_GLOBAL__N_111dupSymDiagsE
  --globalize-symbol=_ZN12_GLOBAL__N_16undefsE
  ${LLD_MACHO_ARCHIVE} ${LLD_MACHO_PATCHED} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${LLD_MACHO_ARCHIVE} ${LLD_VERSION_FILE})

add_library(llvm_static INTERFACE)
target_include_directories(llvm_static SYSTEM INTERFACE ${LLVM_INCLUDE_DIR})
target_compile_definitions(llvm_static INTERFACE _GNU_SOURCE
  __STDC_CONSTANT_MACROS __STDC_FORMAT_MACROS __STDC_LIMIT_MACROS)
target_link_directories(llvm_static INTERFACE ${LLVM_LIBRARY_DIR})
target_link_libraries(llvm_static INTERFACE
  -Wl,--start-group
  -llldELF -llldCOFF ${LLD_MACHO_PATCHED} -llldWasm -llldCommon ${llvm_libs}
  -Wl,--end-group
  -Wl,--as-needed ${llvm_system_libs} -Wl,--no-as-needed)
