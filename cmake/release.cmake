# What a release holds: the version resource of every Windows file, the install rules (the
# programs, the page library with its header, pkg-config file and CMake package) and the
# packages CPack makes of them (.deb and .tar.gz natively, .zip for Windows).
include(CMakePackageConfigHelpers)

set(PA_PRODUCT_NAME "Page archiver")
set(PA_AUTHORS "The page archiver authors")
set(PA_COPYRIGHT_YEAR 2026)
set(PA_PACKAGE_NAME page-archiver)
set(PA_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelvane)

# Windows shows a file's version, product and description from its version resource; the
# resource is compiled apart so that the C++ warning options never reach windres.
function(pa_version_resource target file description type)
  set(PA_RC_NAME ${target})
  set(PA_RC_FILE ${file})
  set(PA_RC_DESCRIPTION ${description})
  set(PA_RC_TYPE ${type})
  set(rc ${CMAKE_BINARY_DIR}/version/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  add_library(${target}_version OBJECT ${rc})
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_version>)
endfunction()

if(WIN32)
  enable_language(RC)
  pa_version_resource(encode encode.exe "Packs 1-bit bitmap pages into a page archive" VFT_APP)
  pa_version_resource(kelvane kelvane.dll "kelvane, the page library: reads page archives" VFT_DLL)
  if(TARGET decode)
    pa_version_resource(decode decode.exe "Shows the pages of a page archive and writes them as bitmaps" VFT_APP)
  endif()
endif()

# The programs. decode finds the installed libkelvane.so.1 through a run path relative to
# itself, so an installed tree may be moved as a whole.
install(TARGETS encode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET decode)
  if(NOT WIN32)
    file(RELATIVE_PATH pa_bin_to_lib /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(decode PROPERTIES INSTALL_RPATH "$ORIGIN/${pa_bin_to_lib}")
  endif()
  install(TARGETS decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The page library: libkelvane.so.1 with its libkelvane.so link, or kelvane.dll beside the
# programs with its import library libkelvane.dll.a; its one header.
install(TARGETS kelvane EXPORT kelvane_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/kelvane/kelvane.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# pkg-config: the prefix is found from the .pc file's own place, so the same file serves
# cmake --install with any prefix, the .deb and an unpacked tarball.
file(RELATIVE_PATH pa_pc_to_prefix /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" pa_pc_to_prefix "${pa_pc_to_prefix}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/kelvane.pc.in ${CMAKE_BINARY_DIR}/kelvane.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/kelvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The CMake package: find_package(kelvane) gives the imported target kelvane::kelvane.
install(EXPORT kelvane_targets NAMESPACE kelvane:: FILE kelvane-targets.cmake
  DESTINATION ${PA_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/kelvane-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/kelvane-config.cmake
  ${CMAKE_BINARY_DIR}/kelvane-config-version.cmake DESTINATION ${PA_CMAKE_PACKAGE_DIR})

# README and licence: at the top of the Windows zip, in the documentation folder elsewhere.
if(WIN32)
  set(PA_DOC_DIR .)
else()
  set(PA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PA_PACKAGE_NAME})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${PA_DOC_DIR})

# Packages.
set(CPACK_PACKAGE_NAME ${PA_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR ${PA_AUTHORS})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Packs 1-bit bitmap pages into a ZIP archive and gives them back")
set(CPACK_PACKAGE_DESCRIPTION "encode packs 1-bit bitmap pages into a ZIP archive holding one
multi-page TIFF image, with a page index in the ZIP comment; decode shows the pages and
writes them back as bitmaps. kelvane is the page library that reads such archives, with
its header, pkg-config file and CMake package.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PA_AUTHORS})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Depends from the libraries the binaries need; a shlibs file and the ldconfig trigger for
# libkelvane.so.1.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
include(CPack)
