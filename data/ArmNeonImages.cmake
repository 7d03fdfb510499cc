# The three Arm Neon bitcode images: one thin C wrapper per name of
# ArmNeonInventory.txt over clang's ACLE headers, compiled by LLVM 22's clang
# per module type and linked into one bitcode file per type. The names that
# image ArmNeon<type>.bc must define are listed, one a line, in
# ArmNeon/ArmNeon<type>.names beside it.

set(ZELTO_ARM_NEON_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})

# Type 0 is ARMv7-A with VFPv4, the FPU with which the header offers the fused
# vfma forms; arm_neon.h refuses the soft-float ABI that Android's 32-bit
# triple defaults to, hence softfp. Type 2 enables exactly what its
# half-precision, crypto, CRC, dot-product and rounding doubling intrinsics
# require. Type 1 is compiled with the AArch64 flags.
set(ZELTO_ARM_NEON_FLAGS_armv7 --target=armv7a-unknown-linux-android
    -mfloat-abi=softfp -mfpu=neon-vfpv4)
set(ZELTO_ARM_NEON_FLAGS_aarch64 --target=aarch64-unknown-linux-android)
set(ZELTO_ARM_NEON_FLAGS_extensions --target=aarch64-unknown-linux-android
    -march=armv8.2-a+fp16+dotprod+aes+sha2)

# Adds the commands that build the images in the calling directory's binary
# directory and sets <out> to their paths in type order 0, 1, 2.
function(zelto_arm_neon_images out)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  find_program(ZELTO_CLANG_22 clang PATHS ${LLVM_TOOLS_DIR}
               /usr/lib/llvm-22/bin NO_DEFAULT_PATH REQUIRED)
  find_program(ZELTO_LLVM_LINK_22 llvm-link PATHS ${LLVM_TOOLS_DIR}
               /usr/lib/llvm-22/bin NO_DEFAULT_PATH REQUIRED)
  execute_process(COMMAND ${ZELTO_CLANG_22} -print-resource-dir
                  OUTPUT_VARIABLE resource_dir
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

  set(generator ${ZELTO_ARM_NEON_SOURCE_DIR}/ArmNeonWrappers.py)
  set(inventory ${ZELTO_ARM_NEON_SOURCE_DIR}/ArmNeonInventory.txt)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/ArmNeon)
  add_custom_command(
    OUTPUT ${work}/ArmNeonCommon.c ${work}/ArmNeonAArch64.c
           ${work}/ArmNeonExtensions.c ${work}/ArmNeon0.names
           ${work}/ArmNeon1.names ${work}/ArmNeon2.names
    COMMAND ${Python3_EXECUTABLE} ${generator} wrappers ${inventory}
            ${resource_dir}/include ${work}
    DEPENDS ${generator} ${inventory}
    COMMENT "Generating the Arm Neon wrappers"
    VERBATIM)

  # Each source to textual IR without target attributes, so that a wrapper
  # copied into a module compiles for that module's CPU. The type 0 names are
  # compiled twice: for 32-bit Arm, and for AArch64 as part of type 1.
  set(flags -ffreestanding -ffp-contract=off -O2 -S -emit-llvm -Werror)
  set(unit_sources Common Common AArch64 Extensions)
  set(unit_archs armv7 aarch64 aarch64 extensions)
  foreach(source arch IN ZIP_LISTS unit_sources unit_archs)
    set(ir ${work}/ArmNeon${source}.${arch}.ll)
    add_custom_command(
      OUTPUT ${ir}
      COMMAND ${ZELTO_CLANG_22} ${flags} ${ZELTO_ARM_NEON_FLAGS_${arch}}
              ${work}/ArmNeon${source}.c -o ${ir}.raw
      COMMAND ${Python3_EXECUTABLE} ${generator} strip ${ir}.raw ${ir}
      DEPENDS ${work}/ArmNeon${source}.c ${generator}
      BYPRODUCTS ${ir}.raw
      COMMENT "Compiling the Arm Neon wrappers of ArmNeon${source}.c for ${arch}"
      VERBATIM)
  endforeach()

  set(parts_0 ${work}/ArmNeonCommon.armv7.ll)
  set(parts_1 ${work}/ArmNeonCommon.aarch64.ll ${work}/ArmNeonAArch64.aarch64.ll)
  set(parts_2 ${work}/ArmNeonExtensions.extensions.ll)
  set(images "")
  foreach(type 0 1 2)
    set(image ${CMAKE_CURRENT_BINARY_DIR}/ArmNeon${type}.bc)
    add_custom_command(
      OUTPUT ${image}
      COMMAND ${ZELTO_LLVM_LINK_22} ${parts_${type}} -o ${image}
      DEPENDS ${parts_${type}}
      COMMENT "Linking the Arm Neon image of module type ${type}"
      VERBATIM)
    list(APPEND images ${image})
  endforeach()
  set(${out} ${images} PARENT_SCOPE)
endfunction()
