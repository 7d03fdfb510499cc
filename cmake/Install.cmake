# `cmake --install`: the library and its header, nothing else, with a
# pkg-config file (zelto-llvm-23) and a CMake package (zelto-llvm-23, imported
# target zelto::zelto-llvm-23) that both work from whatever prefix they land in.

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
