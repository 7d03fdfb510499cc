# `cmake --install`: the library and its header, with a pkg-config file
# (zelto-llvm-23) and a CMake package (zelto-llvm-23, imported target
# zelto::zelto-llvm-23) that both work from whatever prefix they land in, and
# the Arm SLEEF libraries that Arm output links with.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The package's version is the number in the library's name, so a front end
# that asks for another major version is refused.
set(ZELTO_PACKAGE_VERSION 23)

# LLVM, LLD and the allocator are linked in privately, so the exported target
# carries only the shared library and the header's directory.
install(TARGETS zelto-llvm-23 EXPORT zelto-llvm-23
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/zelto.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# Debian's arm64 and armhf libsleef, which the build unpacks for the shared
# module and the system does not install: AArch64 and 32-bit Arm programs that
# call SLEEF link and run against these, each in its multiarch directory.
foreach(arch aarch64 armhf)
  get_filename_component(sleef_dir ${ZELTO_SLEEF_LIBRARY_${arch}} DIRECTORY)
  get_filename_component(multiarch ${sleef_dir} NAME)
  install(DIRECTORY ${sleef_dir}/
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/zelto-llvm-23/${multiarch}
          FILES_MATCHING PATTERN "libsleef.so*" PATTERN pkgconfig EXCLUDE)
endforeach()

# The package needs no other package, so the exported targets are the whole
# configuration file.
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zelto-llvm-23)
install(EXPORT zelto-llvm-23 NAMESPACE zelto::
        FILE zelto-llvm-23Config.cmake DESTINATION ${package_dir})
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/zelto-llvm-23ConfigVersion.cmake
  VERSION ${ZELTO_PACKAGE_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zelto-llvm-23ConfigVersion.cmake
        DESTINATION ${package_dir})

# pkg-config finds the prefix from where it found the file.
set(pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
string(REGEX REPLACE "[^/]+" ".." pkgconfig_to_prefix ${pkgconfig_dir})
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zelto-llvm-23.pc @ONLY CONTENT
[=[prefix=${pcfiledir}/@pkgconfig_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: zelto-llvm-23
Description: Native code-generation back end driven through a flat C interface
Version: @ZELTO_PACKAGE_VERSION@
Cflags: -I${includedir}
Libs: -L${libdir} -lzelto-llvm-23
]=])
install(FILES ${CMAKE_BINARY_DIR}/zelto-llvm-23.pc DESTINATION ${pkgconfig_dir})
