# zelto_arm_neon_images(<out-var>): adds the commands that build the three Arm
# Neon images and sets <out-var> to their paths in module type order 0, 1, 2.
# Each image is an empty module of its type's target.
function(zelto_arm_neon_images out_var)
  set(triples armv7a-unknown-linux-gnueabihf aarch64-unknown-linux-gnu
      aarch64-unknown-linux-gnu)
  set(images "")
  foreach(type 0 1 2)
    list(GET triples ${type} triple)
    set(ir ${CMAKE_CURRENT_BINARY_DIR}/ArmNeon${type}.ll)
    set(image ${CMAKE_CURRENT_BINARY_DIR}/ArmNeon${type}.bc)
    file(CONFIGURE OUTPUT ${ir} CONTENT "target triple = \"${triple}\"\n")
    add_custom_command(OUTPUT ${image}
      COMMAND ${LLVM_TOOLS_DIR}/llvm-as ${ir} -o ${image}
      DEPENDS ${ir}
      COMMENT "Assembling Arm Neon image ${type}" VERBATIM)
    list(APPEND images ${image})
  endforeach()
  set(${out_var} ${images} PARENT_SCOPE)
endfunction()
